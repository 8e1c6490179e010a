// The report's check of a mask against the truth, on a truth drawn by hand: a background, a wall,
// a window and a railing of two parts. A mask made from it as the add-on makes masks (scaled K
// times, cut to its centred part) agrees everywhere; a pixel changed inside an element counts
// against that category off edges, one on a boundary on edges, and one between two parts of the
// same element off edges (a part counts as its whole).
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  maskAgreement,
  maskColours,
  maskGeometry,
  maskLegend,
  paletteColour,
} from '../mask-check.mjs';

// 12 x 8: x < 4 background, 4 <= x < 8 the wall, x >= 8 the window above y = 4 and the railing's
// two parts below it (post rows 4-5, rail rows 6-7).
const W = 12,
  H = 8;
const entryAt = (x, y) => (x < 4 ? 0 : x < 8 ? 1 : y < 4 ? 2 : y < 6 ? 3 : 4);
const truth = {
  width: W,
  height: H,
  entries: [
    { guid: '', type: '', owner: '' },
    { guid: 'A', type: 'Wall', owner: '' },
    { guid: 'B', type: 'Window', owner: '' },
    { guid: 'P1', type: 'RailingPost', owner: 'C' },
    { guid: 'P2', type: 'RailingRail', owner: 'C' },
  ],
  elements: [
    { guid: 'B', type: 'Window' },
    { guid: 'A', type: 'Wall' },
    { guid: 'C', type: 'Railing' },
  ],
};
const truthPicture = { width: W, height: H, channels: 3, pixels: Buffer.alloc(W * H * 3) };
for (let y = 0; y < H; y++)
  for (let x = 0; x < W; x++) truthPicture.pixels[(y * W + x) * 3 + 2] = entryAt(x, y);

// The mask a perfect add-on makes: K = 2, cut to 24 x 14 (a row off the top and the bottom).
function perfectMask(colours) {
  const width = 24,
    height = 14,
    pixels = Buffer.alloc(width * height * 3);
  const owner = ['', 'A', 'B', 'C', 'C'];
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const e = entryAt(Math.floor(x / 2), Math.floor((y + 1) / 2));
      pixels.set(
        e === 0 ? [255, 255, 255] : paletteColour(colours.get(owner[e]).index),
        (y * width + x) * 3,
      );
    }
  return { width, height, channels: 3, pixels };
}

const set = (mask, x, y, rgb) => mask.pixels.set(rgb, (y * mask.width + x) * 3);

test('the mask beside the truth: geometry, legend and agreement off and on edges', () => {
  for (const perElement of [false, true]) {
    const colours = maskColours(truth, perElement);
    // Listed by type in the mask's order (walls, windows, ..., railings), not the truth's.
    assert.deepEqual(
      [...colours].map(([g, c]) => [g, c.index]),
      perElement
        ? [
            ['A', 15],
            ['B', 16],
            ['C', 17],
          ]
        : [
            ['A', 0],
            ['B', 5],
            ['C', 8],
          ],
    );
    const mask = perfectMask(colours);
    const geometry = maskGeometry(mask, truthPicture);
    assert.deepEqual(geometry, { k: 2, ox: 0, oy: 1 });
    const legend = maskLegend(
      mask,
      [...colours.values()].map((c) => c.index),
    );
    assert.equal(legend.foreign, 0);
    assert.equal(legend.white, 8 * 14);
    assert.equal(legend.counts.get(colours.get('A').index), 8 * 14);

    const perfect = maskAgreement(mask, truthPicture, truth, colours, geometry);
    for (const [category, r] of perfect.rows) {
      assert.equal(r.offAgree, r.off, `category ${category} off edges`);
      assert.equal(r.onAgree, r.on, `category ${category} on edges`);
    }
    const wall = colours.get('A').category,
      railing = colours.get('C').category;
    const other = paletteColour(colours.get('B').index);
    set(mask, 10, 3, other); // truth (5, 2): inside the wall
    set(mask, 15, 3, other); // truth (7, 2): the wall's pixel next to the window
    set(mask, 20, 10, other); // truth (10, 5): the post, next to the rail of the same railing
    const r = maskAgreement(mask, truthPicture, truth, colours, geometry);
    assert.equal(r.rows.get(wall).offAgree, perfect.rows.get(wall).off - 1);
    assert.equal(r.rows.get(wall).onAgree, perfect.rows.get(wall).on - 1);
    assert.equal(r.rows.get(railing).offAgree, perfect.rows.get(railing).off - 1);
    assert.equal(r.rows.get(railing).onAgree, perfect.rows.get(railing).on);
    const at = (x, y) => [...r.picture.pixels.subarray((y * W + x) * 3, (y * W + x) * 3 + 3)];
    assert.deepEqual(
      [at(5, 2), at(7, 2), at(10, 5)],
      [
        [215, 25, 30],
        [245, 160, 0],
        [215, 25, 30],
      ],
    );
    assert.deepEqual(
      [at(0, 0), at(5, 5)],
      [
        [255, 255, 255],
        [215, 215, 215],
      ],
    );
  }
  // A mask of another size is not of this truth's view.
  assert.equal(maskGeometry({ width: 25, height: 16 }, truthPicture), null);
  assert.deepEqual(maskGeometry({ width: 12, height: 6 }, truthPicture), { k: 1, ox: 0, oy: 1 });
});
