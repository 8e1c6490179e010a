// The report's sections on the mask: the view, the mask and the mask over the view; the mask's
// legend (each colour, what it stands for and its share of the view); and, where vfsim's truth of
// the same view is there, how much of the mask agrees with it off and on element edges, per
// category, with a picture of where they differ.
import path from 'node:path';

import { figure, read, table } from './html.mjs';
import {
  kCategories,
  kFirstInstance,
  kPaletteSize,
  maskAgreement,
  maskColours,
  maskGeometry,
  maskLegend,
  paletteColour,
} from './mask-check.mjs';
import { decodePicture } from './pictures.mjs';

const swatch = (index) =>
  `<span class="swatch" style="background:rgb(${paletteColour(index).join(',')})"></span>`;
const white = '<span class="swatch" style="background:#fff"></span>';
const percent = (n, of) => (of ? `${((100 * n) / of).toFixed(2)} %` : '-');

// Per element or per category, as the add-on logged it (the last mask in the log); without the
// line, a mask of more colours than there are categories is per element.
function perElementMode(log, mask) {
  const modes = [
    ...(log?.toString('utf8') ?? '').matchAll(/RatioMask: highlighting .* \((per-\w+) colours\)/g),
  ];
  if (modes.length) return modes[modes.length - 1][1] === 'per-instance';
  const seen = new Set();
  for (let i = 0; i < mask.pixels.length && seen.size <= kCategories.length + 1; i += mask.channels)
    seen.add((mask.pixels[i] << 16) | (mask.pixels[i + 1] << 8) | mask.pixels[i + 2]);
  return seen.size > kCategories.length + 1; // the categories and white
}

function legendTable(legend, colours, perElement, names) {
  const share = (n) => percent(n, legend.total);
  const rows = [...legend.counts]
    .sort((a, b) => b[1] - a[1])
    .map(([index, n]) => {
      if (!perElement || index < kFirstInstance)
        return [swatch(index), kCategories[index], share(n)];
      const [guid, c] = [...colours].find(([, x]) => x.index === index) ?? [];
      return [swatch(index), names.get(guid) || guid || `colour ${index}`, c?.type ?? '', share(n)];
    });
  const pad = perElement ? [''] : [];
  rows.push([white, 'Background (no element)', ...pad, share(legend.white)]);
  if (legend.foreign)
    rows.push(['', 'Colours the mask may not hold', ...pad, share(legend.foreign)]);
  const head = perElement
    ? ['Colour', 'Element', 'Type', 'Share of the view']
    : ['Colour', 'Category', 'Share of the view'];
  const note = perElement
    ? '<p>The mask is per element: each element in view has a colour of its own.</p>'
    : '<p>The mask is per category: every element of a category has its colour.</p>';
  return note + table(head, rows, { raw: [0] });
}

function agreementTable(result, geometry, truthPicture) {
  const order = [...result.rows.keys()].sort((a, b) => (a < 0) - (b < 0) || a - b);
  const sum = { off: 0, offAgree: 0, on: 0, onAgree: 0 };
  const all = [...result.rows.values()].reduce((n, r) => n + r.off + r.on, 0);
  const rows = order.map((c) => {
    const r = result.rows.get(c);
    for (const k of Object.keys(sum)) sum[k] += r[k];
    return [
      c < 0 ? white : swatch(c),
      c < 0 ? 'Background' : kCategories[c],
      percent(r.off + r.on, all),
      `${r.offAgree} of ${r.off} (${percent(r.offAgree, r.off)})`,
      `${r.onAgree} of ${r.on} (${percent(r.onAgree, r.on)})`,
    ];
  });
  rows.push([
    '',
    'All',
    '100 %',
    `${sum.offAgree} of ${sum.off} (${percent(sum.offAgree, sum.off)})`,
    `${sum.onAgree} of ${sum.on} (${percent(sum.onAgree, sum.on)})`,
  ]);
  const intro =
    `<p>vfsim's truth of the same view (${truthPicture.width} x ${truthPicture.height}, ` +
    `under the mask at x${geometry.k}) says which element each pixel shows. Off element ` +
    `edges ${percent(sum.offAgree, sum.off)} of the mask's pixels have the colour it says, on ` +
    `edges (the pixel's 3 x 3 neighbourhood in the truth holds more than one element, a part ` +
    `counted as its whole) ${percent(sum.onAgree, sum.on)}.</p>`;
  const check = {
    k: geometry.k,
    offEdge: { pixels: sum.off, agree: sum.offAgree },
    onEdge: { pixels: sum.on, agree: sum.onAgree },
    categories: Object.fromEntries(
      order.map((c) => [c < 0 ? 'Background' : kCategories[c], result.rows.get(c)]),
    ),
  };
  return {
    html:
      intro +
      table(
        [
          'Colour',
          'Category (by the truth)',
          'Share of the view',
          'Off edges: agree',
          'On edges: agree',
        ],
        rows,
        { raw: [0] },
      ),
    check,
  };
}

export function maskSections({ dir, logs, project, log, pics }) {
  const view = pics.file(path.join(logs, 'last_extract.jpg'));
  const mask = pics.file(path.join(logs, 'last_mask.png'), { exact: true });
  const figures = [
    figure('The 3D view as the add-on captured it', view),
    figure('The semantic mask', mask),
    view && mask && figure('The mask over the view', view, mask),
  ];
  if (!mask) return { figures, legend: '', agreement: '', check: null };
  const truthFile = path.join(dir, 'truth.json');
  const truth = read(truthFile) && JSON.parse(read(truthFile).toString('utf8'));
  const names = new Map(
    (JSON.parse(read(project)?.toString('utf8') ?? '{}').elements ?? []).map((e) => [
      e.guid,
      e.name,
    ]),
  );
  const perElement = perElementMode(log, mask.img);
  const colours = truth ? maskColours(truth, perElement) : new Map();
  // Without the truth's element list, any colour of the mode's part of the palette.
  const indices = truth
    ? [...colours.values()].map((c) => c.index)
    : Array.from({ length: perElement ? kPaletteSize : kFirstInstance }, (_, i) => i);
  const legend = maskLegend(mask.img, indices);
  const out = {
    figures,
    legend: legendTable(legend, colours, perElement, names),
    agreement: '',
    check: null,
  };
  const truthBytes = truth && read(path.join(dir, 'truth.png'));
  if (!truthBytes) return out;
  const truthImg = decodePicture('truth.png', truthBytes);
  const geometry = maskGeometry(mask.img, truthImg);
  if (!geometry) {
    out.agreement =
      `<p>The truth (${truthImg.width} x ${truthImg.height}) is not of the view the mask ` +
      `(${mask.img.width} x ${mask.img.height}) was made of.</p>`;
    return out;
  }
  const result = maskAgreement(mask.img, truthImg, truth, colours, geometry);
  const t = agreementTable(result, geometry, truthImg);
  const diff = figure(
    'Where the mask differs from the truth: red off element edges, amber on them ' +
      '(grey: elements where it agrees)',
    pics.png(result.picture),
  );
  out.agreement = `${t.html}<div class="row">${figure('The mask', mask)}${diff}</div>`;
  out.check = { perElement, foreign: legend.foreign, ...t.check };
  return out;
}
