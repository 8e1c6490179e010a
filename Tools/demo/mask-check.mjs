// The semantic mask beside the truth of the same view: what each of its colours means (a
// category, or one element when the mask is made per element) and how much of the view it covers,
// and how many of its pixels show the colour the truth says they should, off element edges and
// on them. The colours are worked out here from the palette's definition and the truth's list of
// elements, not taken from the add-on. Pure: pictures in, tables and a picture out.

// The categories in palette order; index 14 is every element of a type without one.
export const kCategories = [
  'Wall',
  'Slab',
  'Roof',
  'Column',
  'Beam',
  'Window',
  'Door',
  'Curtain wall',
  'Railing',
  'Object',
  'Stair',
  'Mesh',
  'Shell',
  'Morph',
  'Other',
];
const kOther = 14;
export const kFirstInstance = 15;
export const kPaletteSize = 2197;
// The element types with a category, in the order the mask lists (and numbers) them.
const kListed = [
  ['Wall', 0],
  ['Slab', 1],
  ['Roof', 2],
  ['Column', 3],
  ['Beam', 4],
  ['Window', 5],
  ['Door', 6],
  ['CurtainWall', 7],
  ['Railing', 8],
  ['Object', 9],
  ['Lamp', 9],
  ['Stair', 10],
  ['Mesh', 11],
  ['Shell', 12],
  ['Morph', 13],
];

// The colour of a palette index: 13 levels a channel, floor(18.75 n + 0.5) + 15; index i names
// the lattice point 1327 i mod 2197, whose base-13 digits are the levels of R, G and B.
export function paletteColour(index) {
  const level = (n) => Math.floor(18.75 * n + 0.5) + 15;
  const k = (1327 * index) % kPaletteSize;
  return [level(Math.floor(k / 169)), level(Math.floor(k / 13) % 13), level(k % 13)];
}

const rgbKey = (r, g, b) => (r << 16) | (g << 8) | b;
const kWhite = 0xffffff;

// guid -> { index, category, type } for every element the truth lists as shown in 3D, as a mask
// made per category or per element colours them.
export function maskColours(truth, perElement) {
  const out = new Map();
  let next = kFirstInstance;
  for (const [type, category] of kListed)
    for (const e of truth.elements) {
      if (e.type !== type) continue;
      if (next === kPaletteSize) next = kFirstInstance;
      out.set(e.guid, { index: perElement ? next++ : category, category, type });
    }
  return out;
}

// What the mask's pixels are: the pixels of each palette index the mask may hold (`indices`;
// Other's is always one), white ones (the background) and those of any other colour.
export function maskLegend(mask, indices) {
  const byColour = new Map();
  for (const index of [...indices, kOther]) byColour.set(rgbKey(...paletteColour(index)), index);
  const counts = new Map();
  let white = 0,
    foreign = 0;
  const n = mask.width * mask.height,
    c = mask.channels,
    p = mask.pixels;
  for (let i = 0; i < n; i++) {
    const key = rgbKey(p[i * c], p[i * c + 1], p[i * c + 2]);
    if (key === kWhite) ++white;
    else if (byColour.has(key))
      counts.set(byColour.get(key), (counts.get(byColour.get(key)) ?? 0) + 1);
    else ++foreign;
  }
  return { total: n, white, foreign, counts };
}

// How the truth's picture (truth.width x truth.height) lies under the mask: scaled K times and cut
// to its centred part, as the add-on makes masks of tiled views and safe frames; null if it
// cannot.
export function maskGeometry(mask, truthPicture) {
  const tw = truthPicture.width,
    th = truthPicture.height;
  const k = Math.max(Math.ceil(mask.width / tw), Math.ceil(mask.height / th));
  if (
    !(k >= 1) ||
    mask.width > tw * k ||
    mask.height > th * k ||
    (mask.width !== tw * k && mask.height !== th * k)
  )
    return null;
  return {
    k,
    ox: Math.floor((tw * k - mask.width) / 2),
    oy: Math.floor((th * k - mask.height) / 2),
  };
}

// Per truth pixel: its entry, and whether its 3x3 neighbourhood (inside the picture) holds more
// than one element, a part counted as its owner.
function truthPixels(truthPicture, truth) {
  const { width: w, height: h, channels: c, pixels } = truthPicture;
  const entry = new Uint32Array(w * h);
  for (let i = 0; i < w * h; i++)
    entry[i] = rgbKey(pixels[i * c], pixels[i * c + 1], pixels[i * c + 2]);
  const owners = new Map();
  const ownerOf = truth.entries.map((e) => {
    const key = e.owner || e.guid;
    if (!owners.has(key)) owners.set(key, owners.size);
    return owners.get(key);
  });
  const edge = new Uint8Array(w * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const own = ownerOf[entry[y * w + x]];
      for (let dy = -1; dy <= 1 && !edge[y * w + x]; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const nx = x + dx,
            ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && ownerOf[entry[ny * w + nx]] !== own) {
            edge[y * w + x] = 1;
            break;
          }
        }
    }
  return { entry, edge };
}

// The agreement per category (by the truth; -1 the background): pixels off and on edges, and how
// many of them show the expected colour; and a picture at the truth's size of where they differ.
export function maskAgreement(mask, truthPicture, truth, colours, geometry) {
  const { k, ox, oy } = geometry;
  const tw = truthPicture.width;
  if (truth.entries.length === 0) throw new Error('the truth names no entries');
  const { entry, edge } = truthPixels(truthPicture, truth);
  // Per entry: the expected colour and the category row it counts in.
  const expected = truth.entries.map((e) => {
    if (!e.guid) return { colour: kWhite, row: -1 };
    const c = colours.get(e.guid) ?? colours.get(e.owner);
    const index = c ? c.index : kOther;
    return { colour: rgbKey(...paletteColour(index)), row: c ? c.category : kOther };
  });
  const rows = new Map();
  const state = new Uint8Array(truthPicture.width * truthPicture.height); // 1 on edge, 2 off edge
  const mc = mask.channels,
    mp = mask.pixels;
  for (let y = 0; y < mask.height; y++)
    for (let x = 0; x < mask.width; x++) {
      const t = Math.floor((y + oy) / k) * tw + Math.floor((x + ox) / k);
      const want = expected[entry[t]];
      if (!want)
        throw new Error(`the truth picture holds entry ${entry[t]}, which its description lacks`);
      const i = (y * mask.width + x) * mc;
      const ok = rgbKey(mp[i], mp[i + 1], mp[i + 2]) === want.colour;
      const row =
        rows.get(want.row) ??
        rows.set(want.row, { off: 0, offAgree: 0, on: 0, onAgree: 0 }).get(want.row);
      if (edge[t]) (++row.on, (row.onAgree += ok));
      else (++row.off, (row.offAgree += ok));
      if (!ok) state[t] = Math.max(state[t], edge[t] ? 1 : 2);
    }
  return { rows, picture: differencePicture(truthPicture, entry, state) };
}

// White where the truth shows the background, light grey where it shows an element, amber where
// the mask differs on an edge, red where it differs off edges.
function differencePicture(truthPicture, entry, state) {
  const { width, height } = truthPicture;
  const pixels = Buffer.alloc(width * height * 3, 255);
  const kColour = [null, [245, 160, 0], [215, 25, 30]];
  for (let i = 0; i < width * height; i++) {
    if (state[i]) pixels.set(kColour[state[i]], 3 * i);
    else if (entry[i] !== 0) pixels.set([215, 215, 215], 3 * i);
  }
  return { width, height, channels: 3, pixels };
}
