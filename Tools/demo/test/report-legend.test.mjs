// The report of a mask made per element: its legend names each element in view (from the
// project) with its colour and its share of the view, and its agreement with the truth counts
// the one pixel set wrong. The add-on's files are written here by hand: a truth of two walls and
// a window, the mask a perfect add-on would make of it with one pixel changed, and the log line
// that says the mask is per element.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { encodePng } from '../../preview/png.mjs';
import { paletteColour } from '../mask-check.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('the report of a per-element mask: each element named with its colour and share', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vf-demo-legend-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const logs = path.join(dir, 'logs');
  fs.mkdirSync(logs);
  // 20 x 10: the background, then 'North wall' (x 5..9), 'South wall' (x 10..14), 'Big window'.
  const W = 20,
    H = 10,
    entryAt = (x) => Math.floor(x / 5);
  const guids = ['', 'W1', 'W2', 'G1'];
  fs.writeFileSync(
    path.join(dir, 'truth.json'),
    JSON.stringify({
      width: W,
      height: H,
      entries: guids.map((guid, i) => ({
        guid,
        type: ['', 'Wall', 'Wall', 'Window'][i],
        owner: '',
      })),
      elements: [
        { guid: 'G1', type: 'Window' },
        { guid: 'W1', type: 'Wall' },
        { guid: 'W2', type: 'Wall' },
      ],
    }),
  );
  const picture = (colour) => {
    const pixels = Buffer.alloc(W * H * 3);
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++) pixels.set(colour(x, y), (y * W + x) * 3);
    return encodePng({ width: W, height: H, channels: 3, pixels });
  };
  fs.writeFileSync(
    path.join(dir, 'truth.png'),
    picture((x) => [0, 0, entryAt(x)]),
  );
  // Per element: walls first in list order (15, 16), then the window (17); one wall pixel wrong.
  const index = [null, 15, 16, 17];
  fs.writeFileSync(
    path.join(logs, 'last_mask.png'),
    picture((x, y) =>
      x === 7 && y === 5
        ? paletteColour(17)
        : index[entryAt(x)]
          ? paletteColour(index[entryAt(x)])
          : [255, 255, 255],
    ),
  );
  fs.writeFileSync(
    path.join(logs, 'vantagefield.log'),
    'x [INFO ] RatioMask: highlighting 3 elements across 2 categories (per-instance colours)\n',
  );
  const project = path.join(dir, 'project.json');
  fs.writeFileSync(
    project,
    JSON.stringify({
      elements: [
        { guid: 'W1', name: 'North wall' },
        { guid: 'W2', name: 'South wall' },
        { guid: 'G1', name: 'Big window' },
      ],
    }),
  );

  const r = spawnSync(
    process.execPath,
    [path.join(here, '../report.mjs'), '--dir', dir, '--logs', logs, '--project', project],
    { encoding: 'utf8' },
  );
  assert.equal(r.status, 0, r.stderr);
  const html = fs.readFileSync(path.join(dir, 'report.html'), 'utf8');
  const swatch = (i) =>
    `<span class="swatch" style="background:rgb(${paletteColour(i).join(',')})"></span>`;
  for (const [i, name, share] of [
    [15, 'North wall', '24.50 %'],
    [16, 'South wall', '25.00 %'],
    [17, 'Big window', '25.50 %'],
  ])
    assert.ok(
      html.includes(
        `<td>${swatch(i)}</td><td>${name}</td><td>${i === 17 ? 'Window' : 'Wall'}</td><td>${share}</td>`,
      ),
      `no legend row for ${name}`,
    );
  assert.ok(html.includes('The mask is per element'));
  const check = JSON.parse(fs.readFileSync(path.join(dir, 'mask-check.json'), 'utf8'));
  assert.equal(check.perElement, true);
  assert.equal(check.k, 1);
  assert.equal(check.offEdge.pixels - check.offEdge.agree, 1, 'the one pixel set wrong');
  assert.equal(check.onEdge.pixels, check.onEdge.agree);
});
