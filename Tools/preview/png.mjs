// 8-bit PNG pictures to and from their pixels (zlib from node), with the chunks' CRCs checked.
// Decodes grey, grey and alpha, RGB, RGBA and palette pictures, not interlaced; encodes RGB or RGBA.
import zlib from 'node:zlib';

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// { width, height, channels (3 or 4), pixels } -> PNG bytes; rows filtered by their left neighbour,
// which suits flat areas.
export function encodePng({ width, height, channels, pixels }) {
  const stride = width * channels;
  const raw = Buffer.alloc(height * (stride + 1));
  for (let y = 0; y < height; y++) {
    const row = y * (stride + 1),
      from = y * stride;
    raw[row] = 1;
    for (let i = 0; i < stride; i++)
      raw[row + 1 + i] =
        (pixels[from + i] - (i >= channels ? pixels[from + i - channels] : 0)) & 0xff;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, channels === 4 ? 6 : 2, 0, 0, 0], 8);
  return Buffer.concat([
    kSignature,
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// PNG bytes -> { width, height, channels: 3 or 4, pixels } (palette and grey pictures expanded to
// RGB, or RGBA where they have alpha). Throws an Error saying what it cannot read.
export function decodePng(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(kSignature)) throw new Error('not a PNG');
  let offset = 8,
    ihdr = null,
    palette = null,
    alpha = null,
    ended = false;
  const idat = [];
  while (offset + 12 <= bytes.length && !ended) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const data = bytes.subarray(offset + 8, offset + 8 + length);
    if (offset + 12 + length > bytes.length) throw new Error(`the ${type} chunk is cut short`);
    if (
      bytes.readUInt32BE(offset + 8 + length) !==
      crc32(bytes.subarray(offset + 4, offset + 8 + length))
    )
      throw new Error(`the CRC of the ${type} chunk does not match`);
    if (type === 'IHDR') ihdr = data;
    else if (type === 'PLTE') palette = data;
    else if (type === 'tRNS') alpha = data;
    else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') ended = true;
    offset += 12 + length;
  }
  if (!ihdr || !ended) throw new Error('no IHDR or no IEND chunk');
  const width = ihdr.readUInt32BE(0),
    height = ihdr.readUInt32BE(4);
  const [depth, colourType, , , interlace] = ihdr.subarray(8);
  const kBpp = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
  if (depth !== 8 || interlace !== 0 || !kBpp[colourType])
    throw new Error(
      `a ${depth}-bit picture of colour type ${colourType}${interlace ? ', interlaced' : ''}`,
    );
  const bpp = kBpp[colourType];
  const raw = unfilter(zlib.inflateSync(Buffer.concat(idat)), width, height, bpp);
  if (colourType === 2 || colourType === 6) return { width, height, channels: bpp, pixels: raw };
  const channels = colourType === 4 || (colourType === 3 && alpha) ? 4 : 3;
  const pixels = Buffer.alloc(width * height * channels);
  for (let p = 0; p < width * height; p++) {
    const v = raw[p * bpp];
    const rgb =
      colourType === 3 ? [palette[3 * v], palette[3 * v + 1], palette[3 * v + 2]] : [v, v, v];
    pixels.set(rgb, p * channels);
    if (channels === 4) pixels[p * 4 + 3] = colourType === 4 ? raw[p * 2 + 1] : (alpha[v] ?? 255);
  }
  return { width, height, channels, pixels };
}

function unfilter(raw, width, height, bpp) {
  const stride = width * bpp;
  if (raw.length < height * (stride + 1)) throw new Error('the picture data is cut short');
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = y * (stride + 1) + 1,
      at = y * stride,
      up = at - stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[at + i - bpp] : 0,
        b = y ? out[up + i] : 0;
      const c = y && i >= bpp ? out[up + i - bpp] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c,
          pa = Math.abs(p - a),
          pb = Math.abs(p - b),
          pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`row ${y} has filter type ${filter}`);
      out[at + i] = (raw[line + i] + predictor) & 0xff;
    }
  }
  return out;
}
