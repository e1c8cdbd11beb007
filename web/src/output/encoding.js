// The encodings the texts and names of a script may be read in, besides
// UTF-8: what the browser's own TextDecoder makes of their bytes, learnt
// once per encoding, as the text model (text.js) needs it. In the model
// each character of a text stands for the very bytes it came from: a
// sequence the encoding maps is its character; any other byte (one that
// starts no sequence, or a sequence the encoding leaves unmapped) is a
// character of its own, U+DC80 plus the byte, drawn as an escape as it is
// for UTF-8. A character that two sequences of the encoding map to is that
// character for the one the encoding writes it as (the one TextEncoder of
// the encoding, as the Encoding Standard has it, picks), and bytes for the
// other, so that every text maps back to its bytes.

export const RAW = 0xDC00;  // + a byte that is no character: U+DC80 to U+DCFF, a lone surrogate

// The encodings a user may choose, by the names TextDecoder knows them by.
export const ENCODINGS = [
  {name: "utf-8", label: "UTF-8"},
  {name: "shift_jis", label: "Shift-JIS (Japanese)"},
  {name: "euc-jp", label: "EUC-JP (Japanese)"},
  {name: "euc-kr", label: "EUC-KR (Korean)"},
  {name: "gbk", label: "GBK (Chinese, simplified)"},
  {name: "big5", label: "Big5 (Chinese, traditional)"},
  {name: "windows-1250", label: "Windows-1250 (Central European)"},
  {name: "windows-1251", label: "Windows-1251 (Cyrillic)"},
  {name: "windows-1252", label: "Windows-1252 (Western European)"},
];

// How each encoding is laid out, for the sequences to ask TextDecoder about:
// lead bytes of two-byte sequences are found by asking (a byte that is no
// character alone), their second bytes are tried from TRAIL_FROM on (no
// encoding here has a lower one: a byte below it is always a character
// alone, and a place after it a character's start). EUC-JP also has three-
// byte sequences after 0x8F. GBK's four-byte sequences (GB 18030's, which
// GBK as Windows writes it never holds) are left out: their bytes are
// escapes. The encoder's choice among two sequences of one character:
// Shift-JIS's 0xED and 0xEE rows (NEC's copies of IBM's characters) come
// after 0xFA to 0xFC; Big5's rows below 0xA1 (Hong Kong's) come last, and
// six characters are the last of their sequences.
const TRAIL_FROM = 0x40;
const LAYOUTS = {
  "shift_jis": {later: function (lead) { return lead === 0xED || lead === 0xEE; }},
  "euc-jp": {threeAfter: 0x8F},
  "big5": {later: function (lead) { return lead < 0xA1; },
           lastOfSequences: [0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345]},
};

const codecs = new Map();

// The codec of an encoding: what its bytes are in the text model. null for
// UTF-8, which text.js reads itself.
export function codecFor(name) {
  if (name === "utf-8") return null;
  if (!codecs.has(name)) codecs.set(name, makeCodec(name));
  return codecs.get(name);
}

// Asks the decoder what each of `sequences` (arrays of bytes, none holding
// a line feed) decodes to: one string each. Asked in one call, each ended
// by a line feed: a sequence the decoder can't read gives U+FFFD and leaves
// the line feed, an ASCII byte after the failed part, as it is.
function decodeEach(decoder, sequences) {
  var length = 0;
  sequences.forEach(function (sequence) { length += sequence.length + 1; });
  var bytes = new Uint8Array(length);
  var at = 0;
  sequences.forEach(function (sequence) {
    bytes.set(sequence, at);
    at += sequence.length;
    bytes[at++] = 0x0A;
  });
  var decoded = decoder.decode(bytes).split("\n");
  if (decoded.length === sequences.length + 1) return decoded.slice(0, sequences.length);
  // A decoder that read past a line feed: each asked alone.
  return sequences.map(function (sequence) { return decoder.decode(Uint8Array.from(sequence)); });
}

// The one code point a decoded sequence is, or -1 (none, U+FFFD, or more).
function onePoint(decoded) {
  if (decoded.length === 0 || decoded.length > 2) return -1;
  var point = decoded.codePointAt(0);
  if (point === 0xFFFD || decoded.length !== (point > 0xFFFF ? 2 : 1)) return -1;
  return point;
}

function makeCodec(name) {
  var layout = LAYOUTS[name] || {};
  var decoder = new TextDecoder(name);
  var single = new Int32Array(256).fill(-1);  // byte -> its code point, for a character of one byte
  var bytes = [];
  for (var b = 0; b < 256; ++b) if (b !== 0x0A) bytes.push([b]);
  decodeEach(decoder, bytes).forEach(function (decoded, i) { single[bytes[i][0]] = onePoint(decoded); });
  single[0x0A] = 0x0A;
  var leads = [];
  for (b = 0x80; b < 256; ++b) if (single[b] < 0) leads.push(b);
  var double = leads.length ? new Int32Array(65536).fill(-1) : null;  // lead << 8 | trail -> code point
  var triple = layout.threeAfter ? new Int32Array(65536).fill(-1) : null;  // second << 8 | third, after threeAfter
  var found = [];  // [code point, length, 1 for the rows the encoder takes last, bytes as a number]
  for (b = 0; b < 256; ++b) if (single[b] >= 0) found.push([single[b], 1, 0, b]);
  var later = layout.later || function () { return false; };
  leads.forEach(function (lead) {
    var pairs = [];
    for (var trail = TRAIL_FROM; trail < 256; ++trail) pairs.push([lead, trail]);
    decodeEach(decoder, pairs).forEach(function (decoded, i) {
      var point = onePoint(decoded);
      if (point >= 0) found.push([point, 2, later(lead) ? 1 : 0, lead << 8 | pairs[i][1]]);
    });
  });
  if (triple) {
    for (var second = 0xA1; second < 0xFF; ++second) {
      var three = [];
      for (var third = 0xA1; third < 0xFF; ++third) three.push([layout.threeAfter, second, third]);
      decodeEach(decoder, three).forEach(function (decoded, i) {
        var point = onePoint(decoded);
        if (point >= 0) found.push([point, 3, 0, second << 8 | three[i][2]]);
      });
    }
  }
  // Each character's own sequence: the shortest, then by the encoder's order.
  var last = new Set(layout.lastOfSequences || []);
  found.sort(function (x, y) {
    if (x[1] !== y[1]) return x[1] - y[1];
    if (x[2] !== y[2]) return x[2] - y[2];
    return last.has(x[0]) ? y[3] - x[3] : x[3] - y[3];
  });
  var written = new Map();  // code point -> length << 24 | its bytes
  found.forEach(function (entry) {
    var point = entry[0], length = entry[1], value = entry[3];
    if (written.has(point)) return;
    written.set(point, length << 24 | (length === 3 ? layout.threeAfter << 16 : 0) | value);
    if (length === 2) double[value] = point;
    else if (length === 3) triple[value] = point;
  });
  for (b = 0; b < 256; ++b) {
    if (single[b] >= 0 && written.get(single[b]) !== (1 << 24 | b)) single[b] = -1;
  }
  return {name: name, single: single, double: double, triple: triple, threeAfter: layout.threeAfter || -1,
          written: written};
}

// The length of the character at bytes[i] (before `end`): 1 to 3, 1 for a
// byte that is no character.
export function characterLength(codec, bytes, i, end) {
  var lead = bytes[i];
  if (codec.single[lead] >= 0) return 1;
  if (codec.double !== null && i + 1 < end && codec.double[lead << 8 | bytes[i + 1]] >= 0) return 2;
  if (lead === codec.threeAfter && i + 2 < end && codec.triple[bytes[i + 1] << 8 | bytes[i + 2]] >= 0) return 3;
  return 1;
}

// Bytes to the text model.
export function decodeIn(codec, bytes) {
  var units = new Uint16Array(bytes.length);  // a character takes no more units than bytes
  var put = 0;
  for (var i = 0; i < bytes.length;) {
    var lead = bytes[i];
    var point = codec.single[lead];
    var length = 1;
    if (point < 0 && codec.double !== null && i + 1 < bytes.length) {
      point = codec.double[lead << 8 | bytes[i + 1]];
      length = 2;
    }
    if (point < 0 && lead === codec.threeAfter && i + 2 < bytes.length) {
      point = codec.triple[bytes[i + 1] << 8 | bytes[i + 2]];
      length = 3;
    }
    if (point < 0) {
      point = RAW + lead;
      length = 1;
    }
    if (point > 0xFFFF) {
      units[put++] = 0xD800 + ((point - 0x10000) >> 10);
      units[put++] = 0xDC00 + ((point - 0x10000) & 0x3FF);
    } else {
      units[put++] = point;
    }
    i += length;
  }
  var parts = [];
  for (var at = 0; at < put; at += 8192) {
    parts.push(String.fromCharCode.apply(null, units.subarray(at, Math.min(put, at + 8192))));
  }
  return parts.join("");
}

// What a code point of a text is written as: length << 24 | its bytes. A
// character the encoding lacks (from a query typed, never from a text of
// the encoding) is written as its UTF-8, which no text of it holds.
function writtenAs(codec, point) {
  var value = codec.written.get(point);
  if (value !== undefined) return value;
  if (point >= RAW + 0x80 && point <= RAW + 0xFF) return 1 << 24 | (point - RAW);
  return -1;
}

function utf8Bytes(point) {
  if (point < 0x80) return [point];
  if (point < 0x800) return [0xC0 | point >> 6, 0x80 | point & 63];
  if (point < 0x10000) return [0xE0 | point >> 12, 0x80 | point >> 6 & 63, 0x80 | point & 63];
  return [0xF0 | point >> 18, 0x80 | point >> 12 & 63, 0x80 | point >> 6 & 63, 0x80 | point & 63];
}

// The bytes a text of the model stands for: decodeIn's inverse.
export function encodeIn(codec, text) {
  var out = [];
  for (var i = 0; i < text.length; ++i) {
    var point = text.codePointAt(i);
    if (point > 0xFFFF) ++i;
    var value = writtenAs(codec, point);
    if (value < 0) {
      out.push.apply(out, utf8Bytes(point));
      continue;
    }
    var length = value >>> 24;
    for (var k = length - 1; k >= 0; --k) out.push(value >> (8 * k) & 0xFF);
  }
  return Uint8Array.from(out);
}

// How many bytes of the file a text of the model stands for.
export function lengthIn(codec, text) {
  var length = 0;
  for (var i = 0; i < text.length; ++i) {
    var unit = text.charCodeAt(i);
    if (unit < 0x80 && codec.single[unit] === unit) {
      ++length;
      continue;
    }
    var point = text.codePointAt(i);
    if (point > 0xFFFF) ++i;
    var value = writtenAs(codec, point);
    length += value < 0 ? utf8Bytes(point).length : value >>> 24;
  }
  return length;
}

// The start of the character that holds the byte at offset, in a line that
// starts at lineStart: read on from the last place before it known to
// start a character (the line's start, or the place after a byte below
// TRAIL_FROM, which no sequence goes on with). output: from makeText.
export function characterStartIn(codec, output, offset, lineStart) {
  if (codec.double === null || offset <= lineStart) return offset;
  var from = offset;
  var stepBack = 256;
  for (;;) {
    var start = Math.max(lineStart, from - stepBack);
    var bytes = output.bytes(start, from);
    var k = bytes.length - 1;
    while (k >= 0 && bytes[k] >= TRAIL_FROM) --k;
    if (k >= 0 || start === lineStart) {
      from = start + k + 1;
      break;
    }
    from = start;
    stepBack *= 2;
  }
  var ahead = output.bytes(from, Math.min(output.size, offset + 3));
  var at = 0;
  for (;;) {
    var length = characterLength(codec, ahead, at, ahead.length);
    if (from + at + length > offset) return from + at;
    at += length;
  }
}

// A suggestion of an encoding for texts (arrays of bytes: a run's names and
// texts) that are not UTF-8: of the encodings that read every one of their
// bytes as characters, the one that reads most of their characters beyond
// ASCII as characters of its language met often. Where one reads them as
// characters of two bytes, each of them paired is a sign of its own
// (worth CLEAN_PAIRS). A word of Cyrillic letters holds no ASCII letter,
// and a word of three letters or more in a Latin alphabet holds some: a
// letter in a word that breaks this counts for neither. null when the
// texts are UTF-8, or when no encoding reads them whole. Ties go to the
// first in SUGGESTED.
const utf8 = new TextDecoder("utf-8", {fatal: true});
const CLEAN_PAIRS = 0.5;
const SUGGESTED = ["shift_jis", "euc-jp", "gbk", "big5", "euc-kr", "windows-1252", "windows-1250", "windows-1251"];
const KANA = "\u3001\u3002\u300C\u300D\u30FC";
const OFTEN = {
  japanese: KANA + "日一国人年大十二本中長出三同時政事自行社見月分議後前民生連五発間対上部東者党地合市業内相方四定今回新場金員九入選立開手米力学問高代明実円関決子動京全目表戦経通外最言氏現理調体化田当八六約主題下首意法不来作性的要用制治度務強気小七成期公持野協取都和統以機平総加山思家話世",
  simplified: "的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之年过发后作里用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理心她本前开，。",
  traditional: "的一是不了在人有我他這個們中來上大為和國地到以說時要就出會可也你對生能而子那得於著下自之年過發後作裡用道行所然家種事成方多經麼去法學如都同現當沒動面起看定天分還進好小部其些主樣理心她本前開，。",
  korean: "이다는의에하고을가지서기사리한로도인자대어나수시아있정보해장게전일으상제주부들라만와것를구우소원그내동면히과되무성오생경조신마요여선계때공화유문했중적세회미비식위실방른모관저물함야까연국진치말습발금니개후학당안데각없임단설입영결님재분양작점초행러통드음",
  western: "éèàùçêâôîëïüöäßñáíóúãÉÈÀÙÇÊÂÔÎËÏÜÖÄÑÁÍÓÚÃ",
  central: "áčďéěíňóřšťúůýžąćęłńśźżőűöüäÁČĎÉĚÍŇÓŘŠŤÚŮÝŽĄĆĘŁŃŚŹŻŐŰÖÜÄ",
};
const LANGUAGE = {"shift_jis": "japanese", "euc-jp": "japanese", "gbk": "simplified", "big5": "traditional",
                  "euc-kr": "korean", "windows-1252": "western", "windows-1250": "central", "windows-1251": "cyrillic"};
const oftenSets = {};
const WORDS = /[\p{L}\p{M}]+|[^]/gu;

export function suggestEncoding(texts) {
  var utf8Only = texts.every(function (bytes) {
    try {
      utf8.decode(bytes);
      return true;
    } catch (e) {
      return false;
    }
  });
  if (utf8Only) return null;
  var best = null, bestScore = -1;
  SUGGESTED.forEach(function (name) {
    var codec = codecFor(name);
    var language = LANGUAGE[name];
    var often = oftenSet(language);
    var beyond = 0, met = 0, whole = true;
    texts.forEach(function (bytes) {
      if (!whole) return;
      var text = decodeIn(codec, bytes);
      if (/[\udc80-\udcff]/.test(text)) whole = false;
      (text.match(WORDS) || []).forEach(function (word) {
        var ascii = /[A-Za-z]/.test(word);
        var latin = language === "western" || language === "central";
        var fits = language === "cyrillic" ? !ascii : !latin || ascii || word.length < 3;
        for (var character of word) {
          if (character.codePointAt(0) < 0x80) continue;
          ++beyond;
          if (fits && often.has(character)) ++met;
        }
      });
    });
    if (!whole || beyond === 0) return;
    var score = met / beyond + (codec.double !== null ? CLEAN_PAIRS : 0);
    if (score > bestScore) {
      best = name;
      bestScore = score;
    }
  });
  return best;
}

function oftenSet(language) {
  if (!oftenSets[language]) {
    var set = new Set(OFTEN[language] || "");
    if (language === "japanese") {
      for (var point = 0x3041; point <= 0x30FA; ++point) set.add(String.fromCharCode(point));  // kana
    } else if (language === "cyrillic") {
      for (point = 0x400; point <= 0x45F; ++point) set.add(String.fromCharCode(point));
    }
    oftenSets[language] = set;
  }
  return oftenSets[language];
}

// The encoding chosen on an earlier visit, kept in localStorage; UTF-8
// where none was, or where storage is refused.
const ENCODING_KEY = "rivoreriruru.encoding";

export function savedEncoding() {
  try {
    var name = window.localStorage.getItem(ENCODING_KEY);
    return ENCODINGS.some(function (encoding) { return encoding.name === name; }) ? name : "utf-8";
  } catch (e) {
    return "utf-8";
  }
}

export function saveEncoding(name) {
  try {
    window.localStorage.setItem(ENCODING_KEY, name);
  } catch (e) {
    // Not kept for the next visit; this visit reads the texts the same.
  }
}
