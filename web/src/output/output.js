// An output file as the worker handed it over: the pieces it was written
// in, which joined are the file, and where each line starts. A file can be
// larger than one ArrayBuffer, so it is never joined; these are its bytes
// and lines by offset.

// file: {path, chunks, size, lineStarts} from a worker's result.
export function makeText(file) {
  var chunkStarts = [];
  var at = 0;
  file.chunks.forEach(function (chunk) {
    chunkStarts.push(at);
    at += chunk.length;
  });
  var starts = file.lineStarts;
  var count = starts.length;
  // A last line break ends the last line; it starts no empty one.
  if (count > 1 && starts[count - 1] === file.size) --count;
  if (file.size === 0) count = 0;
  var text = {path: file.path, chunks: file.chunks, chunkStarts: chunkStarts, size: file.size,
              lineStarts: starts, count: count, chunkAt: chunkAt};
  // The bytes [start, end): a view of one piece where they lie in one,
  // else a copy.
  text.bytes = function (start, end) {
    var index = chunkAt(start);
    var chunk = file.chunks[index];
    var offset = start - chunkStarts[index];
    if (offset + (end - start) <= chunk.length) return chunk.subarray(offset, offset + (end - start));
    var joined = new Uint8Array(end - start);
    for (var put = 0; put < joined.length; ++index) {
      var piece = file.chunks[index].subarray(Math.max(0, start + put - chunkStarts[index]));
      piece = piece.subarray(0, Math.min(piece.length, joined.length - put));
      joined.set(piece, put);
      put += piece.length;
    }
    return joined;
  };
  // The piece that holds the byte at offset.
  function chunkAt(offset) {
    var low = 0, high = chunkStarts.length - 1;
    while (low < high) {
      var middle = (low + high + 1) >> 1;
      if (chunkStarts[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return low;
  }
  // [start, end) of a line without its CR LF.
  text.lineRange = function (line) {
    var start = starts[line];
    var end = line + 1 < starts.length ? starts[line + 1] : file.size;
    if (end > start && text.bytes(end - 1, end)[0] === 10) --end;
    if (end > start && text.bytes(end - 1, end)[0] === 13) --end;
    return [start, end];
  };
  // The line that holds the byte at offset.
  text.lineOf = function (offset) {
    var low = 0, high = count - 1;
    while (low < high) {
      var middle = (low + high + 1) >> 1;
      if (starts[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  return text;
}
