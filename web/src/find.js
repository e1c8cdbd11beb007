// Finding a needle of bytes in an output, piece by piece: what the search
// and the count of a name's uses share.

function lowerByte(byte) { return byte >= 65 && byte <= 90 ? byte + 32 : byte; }

// Calls found(offset) for each match in the text, from the start; found
// returns true to go on. With fold, ASCII letters match either case.
export function eachMatch(text, needle, fold, found) {
  var first = fold ? lowerByte(needle[0]) : needle[0];
  var other = fold && first >= 97 && first <= 122 ? first - 32 : first;
  for (var c = 0; c < text.chunks.length; ++c) {
    var chunk = text.chunks[c];
    var base = text.chunkStarts[c];
    // The next place of each case of the first byte, each looked for
    // again only once passed: a case that is rare is not sought over and
    // over to the end of the piece.
    var nextFirst = chunk.indexOf(first);
    var nextOther = first === other ? -1 : chunk.indexOf(other);
    while (nextFirst >= 0 || nextOther >= 0) {
      var at = nextOther < 0 || (nextFirst >= 0 && nextFirst < nextOther) ? nextFirst : nextOther;
      if (matchesAt(text, chunk, base, at, needle, fold) && !found(base + at)) return;
      if (at === nextFirst) nextFirst = chunk.indexOf(first, at + 1);
      else nextOther = chunk.indexOf(other, at + 1);
    }
  }
}

function matchesAt(text, chunk, base, at, needle, fold) {
  var bytes = at + needle.length <= chunk.length ? chunk.subarray(at, at + needle.length)
    : base + at + needle.length <= text.size ? text.bytes(base + at, base + at + needle.length) : null;
  if (!bytes) return false;
  for (var i = 1; i < needle.length; ++i) {
    if (fold ? lowerByte(bytes[i]) !== lowerByte(needle[i]) : bytes[i] !== needle[i]) return false;
  }
  return true;
}
