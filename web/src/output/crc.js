// The CRC-32 a zip entry holds (the polynomial 0xEDB88320), counted eight
// bytes a step with eight tables: each output byte of a run of gigabytes
// passes through it once. The eight bytes are read as two 32-bit words:
// Chromium reads a Uint8Array a byte at a time three times slower.
const TABLES = new Int32Array(8 * 256);
for (let n = 0; n < 256; ++n) {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  TABLES[n] = c;
}
for (let n = 0; n < 256; ++n) {
  for (let t = 1; t < 8; ++t) {
    const before = TABLES[(t - 1) * 256 + n];
    TABLES[t * 256 + n] = (before >>> 8) ^ TABLES[before & 255];
  }
}
// Words as little-endian, where the machine is (every machine a browser
// runs on, in practice).
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// The CRC-32 of what was counted before (crc; 0 to start) and bytes.
export function crc32(crc, bytes) {
  const T = TABLES;
  let c = ~crc;
  let i = 0;
  if (LITTLE_ENDIAN && bytes.length >= 16) {
    const aligned = (4 - (bytes.byteOffset & 3)) & 3;
    for (; i < aligned; ++i) c = T[(c ^ bytes[i]) & 255] ^ (c >>> 8);
    const words = new Int32Array(bytes.buffer, bytes.byteOffset + i, (bytes.length - i) >> 3 << 1);
    for (let w = 0; w < words.length; w += 2) {
      const low = c ^ words[w];
      const high = words[w + 1];
      c = T[1792 + (low & 255)] ^ T[1536 + ((low >>> 8) & 255)] ^ T[1280 + ((low >>> 16) & 255)] ^
          T[1024 + (low >>> 24)] ^ T[768 + (high & 255)] ^ T[512 + ((high >>> 8) & 255)] ^
          T[256 + ((high >>> 16) & 255)] ^ T[high >>> 24];
    }
    i += words.length * 4;
  }
  for (; i < bytes.length; ++i) c = T[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return ~c >>> 0;
}
