#!/usr/bin/env node
// The demo report: one self-contained HTML page (no script, no outside reference) of what the
// demo produced. Each picture is embedded once, as a display copy (renders and photos as JPEG,
// the mask as its PNG) with a link to the full-size file beside the report. Each section appears
// only when its inputs exist, so the page works for whichever steps the demo ran.
//   node Tools/demo/report.mjs --dir OUT --logs LOGS [--title TEXT] [--project PROJECT.json]
// OUT holds what scripts/demo wrote (timings.tsv, import.json, window.png, truth.png and
// truth.json, validator.txt, preview-*.png, webapp.png); LOGS is the add-on's log folder
// (vantagefield.log, last_extract.jpg, last_mask.png); PROJECT names the elements. Writes
// OUT/report.html and OUT/mask-check.json (the mask's agreement with the truth) and prints the
// report's path.
import fs from 'node:fs';
import path from 'node:path';

import { esc, figure, Pictures, read, table } from './html.mjs';
import { maskSections } from './mask-report.mjs';

const USAGE = `usage: node Tools/demo/report.mjs --dir OUT --logs LOGS [--title TEXT] [--project PROJECT.json]

Writes the demo's report, OUT/report.html: one self-contained HTML page (no script, no outside
reference) of what scripts/demo produced, with OUT/mask-check.json (the extracted mask held
against the window's truth), and prints the report's path. Each section appears only when its
inputs exist.

Options:
  --dir OUT         the demo's folder (timings.tsv, import.json, window.png, truth.png and
                    truth.json, validator.txt, preview-*.png, webapp.png)
  --logs LOGS       the add-on's log folder (vantagefield.log, last_extract.jpg, last_mask.png)
  --title TEXT      the page's title (default: Vantagefield demo)
  --project FILE    the project file, which names the elements
  -h, --help        this text

Example:
  node Tools/demo/report.mjs --dir out/demo \\
    --logs "out/demo/home/Library/Application Support/VantagefieldAI/Archicad/logs"`;

function parseArgs(argv) {
  const o = { title: 'Vantagefield demo' };
  const refuse = (why) => {
    process.stderr.write(`report: ${why}\n${USAGE}\n`);
    process.exit(2);
  };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i],
      v = argv[i + 1];
    if (a === '-h' || a === '--help') {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    }
    if (!['--dir', '--logs', '--title', '--project'].includes(a)) refuse(`unknown argument ${a}`);
    if (v === undefined) refuse(`${a} needs a value`);
    o[a.slice(2)] = v;
    ++i;
  }
  if (!o.dir || !o.logs) refuse('--dir and --logs are needed');
  return o;
}

// The export's per-type lines and its two summary lines (walk and result) of the add-on's log
// (the last export in it), as table rows.
function exportStats(log) {
  if (!log) return { rows: [], totals: [] };
  const text = log.toString('utf8');
  const last = text.lastIndexOf('ModelExport: 3D-capable elements');
  const part = last >= 0 ? text.slice(last) : text;
  const rows = [
    ...part.matchAll(
      /ModelExport: {3}(.+?) +(\d+) tris \( *([\d.]+)%\) from +(\d+) elem, span ([\d.]+ x [\d.]+ x [\d.]+ m)/g,
    ),
  ].map((m) => [m[1], m[4], m[2], `${m[3]}%`, m[5]]);
  const totals = [];
  const done =
    /ModelExport: (\d+) triangles exported \((\d+) degenerate, (\d+) non-finite dropped\), bbox ([\d.]+) x ([\d.]+) x ([\d.]+) m, glb (\d+) bytes, (\d+) verts, (\d+) materials, (\d+) textures \((\d+) KB\)/.exec(
      part,
    );
  if (done) {
    const m = (s) => Number(s).toFixed(2);
    totals.push(
      ['Triangles exported', done[1]],
      ['Dropped', `${done[2]} degenerate, ${done[3]} non-finite`],
      ['Bounding box (x, y up, z)', `${m(done[4])} x ${m(done[5])} x ${m(done[6])} m`],
      ['.glb size', `${done[7]} bytes`],
      ['Vertices', done[8]],
      ['Materials', done[9]],
      ['Textures', `${done[10]} (${done[11]} KB)`],
    );
  }
  const walk =
    /ModelExport: walked (\d+) model element\(s\); (\d+) contributed geometry; (.*)/.exec(part);
  if (walk)
    totals.push(
      ['Model elements walked', walk[1]],
      ['Contributed geometry', walk[2]],
      ...walk[3]
        .split(', ')
        .map((s) => s.split('='))
        .filter((kv) => kv.length === 2)
        .map(([k, v]) => [k[0].toUpperCase() + k.slice(1), v]),
    );
  return { rows, totals };
}

function importSection(file) {
  const bytes = read(file);
  if (!bytes) return '';
  const s = JSON.parse(bytes.toString('utf8'));
  const inFile = (counts) =>
    Object.entries(counts)
      .map(([c, n]) => `${c} ${n}${s.fileClasses ? ` of ${s.fileClasses[c] ?? 0}` : ''}`)
      .join(', ');
  const rows = Object.entries(s.byType)
    .sort()
    .map(([type, t]) => [
      type,
      t.elements,
      t.triangles,
      t.empty,
      inFile(t.classes) +
        (t.parts && Object.keys(t.parts).length ? `; parts: ${inFile(t.parts)}` : ''),
    ]);
  const other = Object.entries(s.other)
    .map(([c, n]) => `${c} ${n}`)
    .join(', ');
  return (
    `<section><h2>IFC import</h2><p>${esc(path.basename(s.input))} (${esc(s.schema)}): ` +
    `${s.elements} elements${s.parts ? ` with ${s.parts} parts` : ''}, ${s.triangles} triangles, ` +
    `${s.layers.length} layers (${esc(s.layers.join(', '))}), ${s.materials} materials.` +
    `${other ? ` Imported as objects ("Other"): ${esc(other)}.` : ''}</p>` +
    table(
      [
        'Host type',
        'Elements',
        'Triangles',
        'Without geometry',
        "IFC classes (imported of the file's)",
      ],
      rows,
    ) +
    (s.warnings.length ? `<ul>${s.warnings.map((w) => `<li>${esc(w)}</li>`).join('')}</ul>` : '') +
    '</section>'
  );
}

function timings(file) {
  const bytes = read(file);
  if (!bytes) return '';
  const rows = bytes
    .toString('utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((l) => l.split('\t'))
    .map(([step, ms]) => [step, `${(Number(ms) / 1000).toFixed(2)} s`]);
  return `<section><h2>Timings</h2>${table(['Step', 'Time'], rows)}</section>`;
}

const kStyle = `body{font:15px/1.4 system-ui,sans-serif;margin:2em auto;max-width:1200px;color:#222}
h1{font-size:1.6em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}
.row{display:flex;flex-wrap:wrap;gap:1em}figure{margin:0;flex:1 1 360px}
.pic{width:100%;border:1px solid #ddd;background-size:100% 100%;position:relative}
.pic.over{position:absolute;inset:0;border:0;opacity:.55}
figcaption{color:#555;font-size:.9em}.swatch{display:inline-block;width:1.6em;height:1em;
border:1px solid #888;vertical-align:middle}
table{border-collapse:collapse;margin:.6em 0}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}
pre{background:#f4f4f4;padding:.6em;white-space:pre-wrap}`;

const section = (title, body) => body && `<section><h2>${esc(title)}</h2>${body}</section>`;
const row = (...figures) =>
  figures.some(Boolean) ? `<div class="row">${figures.join('')}</div>` : '';

function main() {
  const o = parseArgs(process.argv.slice(2));
  const pics = new Pictures(o.dir);
  const logText = read(path.join(o.logs, 'vantagefield.log'));
  const mask = maskSections({ dir: o.dir, logs: o.logs, project: o.project, log: logText, pics });
  const previews = fs.existsSync(o.dir)
    ? fs
        .readdirSync(o.dir)
        .filter((f) => /^preview-.*\.png$/.test(f))
        .sort()
    : [];
  const model = previews.map((f) =>
    figure(
      `The exported model in three.js (${f.slice(8, -4)})`,
      pics.file(path.join(o.dir, f), { maxWidth: 1024 }),
    ),
  );
  const window3d = figure(
    'The 3D window of the project in vfsim',
    pics.file(path.join(o.dir, 'window.png')),
  );
  const webapp = figure(
    'The web app after the extraction',
    pics.file(path.join(o.dir, 'webapp.png'), { exact: true }),
  );
  const stats = exportStats(logText);
  const validator = read(path.join(o.dir, 'validator.txt'));
  const sections = [
    importSection(path.join(o.dir, 'import.json')),
    section('The 3D window', row(window3d)),
    section('What the add-on saw', row(...mask.figures)),
    section('The colours of the mask', mask.legend),
    section('How right the mask is', mask.agreement),
    section('The exported model', row(...model)),
    section('The web app', row(webapp)),
    section(
      'Export per element type',
      table(['Type', 'Elements', 'Triangles', 'Share', 'Span'], stats.rows) +
        table(['The export', ''], stats.totals),
    ),
    validator && section('glTF-Validator', `<pre>${esc(validator.toString('utf8').trim())}</pre>`),
    timings(path.join(o.dir, 'timings.tsv')),
  ].filter(Boolean);
  const html =
    `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>${esc(o.title)}` +
    `</title><style>${kStyle}\n${pics.style()}</style></head><body><h1>${esc(o.title)}</h1>` +
    `<p>Generated ${esc(new Date().toISOString())}</p>${sections.join('\n')}</body></html>\n`;
  if (mask.check)
    fs.writeFileSync(path.join(o.dir, 'mask-check.json'), `${JSON.stringify(mask.check)}\n`);
  const out = path.join(o.dir, 'report.html');
  fs.writeFileSync(out, html);
  process.stdout.write(`${path.resolve(out)}\n`);
}

main();
