// The CRC-32 a zip entry holds (the polynomial 0xEDB88320), counted eight
// bytes a step with eight tables: each output byte of a run of gigabytes
// passes through it once.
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

// The CRC-32 of what was counted before (crc; 0 to start) and bytes.
export function crc32(crc, bytes) {
  const T = TABLES;
  let c = ~crc;
  let i = 0;
  const end = bytes.length - 8;
  for (; i <= end; i += 8) {
    const low = c ^ (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24);
    c = T[1792 + (low & 255)] ^ T[1536 + ((low >>> 8) & 255)] ^ T[1280 + ((low >>> 16) & 255)] ^ T[1024 + (low >>> 24)] ^
        T[768 + bytes[i + 4]] ^ T[512 + bytes[i + 5]] ^ T[256 + bytes[i + 6]] ^ T[bytes[i + 7]];
  }
  for (; i < bytes.length; ++i) c = T[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return ~c >>> 0;
}
