// Display copies of the demo's pictures for its report: renders and photos as JPEG (libjpeg-turbo's
// djpeg and cjpeg), no wider than a page shows them; pictures whose exact pixels matter stay PNG.
import { spawnSync } from 'node:child_process';
import path from 'node:path';

import { decodePng, encodePng } from '../preview/png.mjs';

function run(program, args, input) {
  const r = spawnSync(program, args, { input, maxBuffer: 1 << 30 });
  if (r.error) throw new Error(`${program} cannot run (${r.error.code ?? r.error.message})`);
  if (r.status !== 0)
    throw new Error(`${program}: ${r.stderr.toString().trim() || `exit ${r.status}`}`);
  return r.stdout;
}

// A binary PPM (P6, as djpeg writes it) -> RGB pixels.
function readPpm(bytes) {
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 64));
  if (!head) throw new Error('djpeg wrote no 8-bit PPM');
  const width = Number(head[1]),
    height = Number(head[2]);
  return {
    width,
    height,
    channels: 3,
    pixels: bytes.subarray(head[0].length, head[0].length + width * height * 3),
  };
}

// RGB(A) pixels over a white background, averaged over factor x factor blocks.
function shrink(img, factor) {
  const width = Math.floor(img.width / factor),
    height = Math.floor(img.height / factor);
  const out = Buffer.alloc(width * height * 3);
  const c = img.channels,
    p = img.pixels,
    n = factor * factor;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const sum = [0, 0, 0];
      for (let dy = 0; dy < factor; dy++)
        for (let dx = 0; dx < factor; dx++) {
          const i = ((y * factor + dy) * img.width + x * factor + dx) * c;
          const a = c === 4 ? p[i + 3] / 255 : 1;
          for (let k = 0; k < 3; k++) sum[k] += p[i + k] * a + 255 * (1 - a);
        }
      for (let k = 0; k < 3; k++) out[(y * width + x) * 3 + k] = Math.round(sum[k] / n);
    }
  return { width, height, channels: 3, pixels: out };
}

// The picture in `bytes` (PNG or JPEG, by `file`'s extension) decoded.
export function decodePicture(file, bytes) {
  return path.extname(file).toLowerCase() === '.png'
    ? decodePng(bytes)
    : readPpm(run('djpeg', ['-pnm'], bytes));
}

// A JPEG copy at most maxWidth pixels wide (shrunk by a whole factor): { bytes, width, height }.
export function jpegCopy(img, maxWidth, quality = 82) {
  const small = shrink(img, Math.max(1, Math.ceil(img.width / maxWidth)));
  const ppm = Buffer.concat([
    Buffer.from(`P6\n${small.width} ${small.height}\n255\n`, 'latin1'),
    small.pixels,
  ]);
  return {
    bytes: run('cjpeg', ['-quality', String(quality), '-optimize'], ppm),
    width: small.width,
    height: small.height,
    mime: 'image/jpeg',
  };
}

export function pngCopy(img) {
  return { bytes: encodePng(img), width: img.width, height: img.height, mime: 'image/png' };
}
