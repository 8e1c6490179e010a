// The imported building opens in vfsim with a 3D view that frames it: in the picture of the 3D
// window the building is whole (it touches no edge), near the centre, and fills a fair part.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { kBuildings, readBmp, runImport, tempDir } from './support.mjs';

const kVfsim = process.env.VF_VFSIM;
const kBundle = process.env.VF_BUNDLE;

test('the default 3D view frames the imported duplex', { skip: !kVfsim || !kBundle }, (t) => {
  const dir = tempDir(t, 'view');
  const project = path.join(dir, 'duplex.json');
  assert.equal(runImport(path.join(kBuildings, 'duplex.ifc'), project).status, 0);
  const picture = path.join(dir, 'window.bmp');
  fs.writeFileSync(path.join(dir, 'script.vfsim'), `save-window ${picture}\nquit\n`);
  fs.mkdirSync(path.join(dir, 'home'));
  const r = spawnSync(
    kVfsim,
    [
      '--addon',
      kBundle,
      '--project',
      project,
      '--temp',
      path.join(dir, 'tmp'),
      '--script',
      path.join(dir, 'script.vfsim'),
    ],
    { encoding: 'utf8', env: { ...process.env, HOME: path.join(dir, 'home') } },
  );
  assert.equal(r.status, 0, r.stdout + r.stderr);

  const bmp = readBmp(picture);
  const background = bmp.pixel(0, 0);
  let x0 = Infinity,
    y0 = Infinity,
    x1 = -1,
    y1 = -1;
  for (let y = 0; y < bmp.height; ++y)
    for (let x = 0; x < bmp.width; ++x) {
      const p = bmp.pixel(x, y);
      if (p.every((c, k) => Math.abs(c - background[k]) <= 8)) continue;
      ((x0 = Math.min(x0, x)),
        (x1 = Math.max(x1, x)),
        (y0 = Math.min(y0, y)),
        (y1 = Math.max(y1, y)));
    }
  const box = `building at x ${x0}..${x1}, y ${y0}..${y1} of ${bmp.width} x ${bmp.height}`;
  assert.ok(
    x0 > 0 && y0 > 0 && x1 < bmp.width - 1 && y1 < bmp.height - 1,
    `cut by an edge: ${box}`,
  );
  assert.ok(x1 - x0 > 0.4 * bmp.width || y1 - y0 > 0.4 * bmp.height, `too small: ${box}`);
  assert.ok(
    Math.abs((x0 + x1) / 2 - bmp.width / 2) < 0.15 * bmp.width &&
      Math.abs((y0 + y1) / 2 - bmp.height / 2) < 0.15 * bmp.height,
    `off centre: ${box}`,
  );
});
