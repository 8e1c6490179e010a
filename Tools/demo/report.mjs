#!/usr/bin/env node
// The demo report: one self-contained HTML page (pictures as data URLs, no script, no outside
// reference) of what the demo produced. Each section appears only when its inputs exist, so the
// page works for whichever steps the demo ran.
//   node Tools/demo/report.mjs --dir OUT --logs LOGS [--title TEXT]
// OUT holds what scripts/demo wrote (timings.tsv, import.json, window.png, validator.txt,
// preview-*.png, webapp.png); LOGS is the add-on's log folder (vantagefield.log, last_extract.jpg,
// last_mask.png). Writes OUT/report.html and prints its path.
import fs from 'node:fs';
import path from 'node:path';

function parseArgs(argv) {
  const o = { title: 'Vantagefield demo' };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i], v = argv[i + 1];
    if (a === '--dir') o.dir = v;
    else if (a === '--logs') o.logs = v;
    else if (a === '--title') o.title = v;
    else {
      process.stderr.write(`report: unknown argument ${a}\n`);
      process.exit(2);
    }
    ++i;
  }
  if (!o.dir || !o.logs) {
    process.stderr.write('usage: report.mjs --dir OUT --logs LOGS [--title TEXT]\n');
    process.exit(2);
  }
  return o;
}

const esc = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);
const kMime = { '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg' };

function picture(file, caption, cls = '') {
  const bytes = read(file);
  if (!bytes || bytes.length === 0) return '';
  const src = `data:${kMime[path.extname(file).toLowerCase()]};base64,${bytes.toString('base64')}`;
  return `<figure class="${cls}"><img src="${src}" alt="${esc(caption)}"><figcaption>` +
         `${esc(caption)}</figcaption></figure>`;
}

function table(head, rows) {
  if (rows.length === 0) return '';
  const tr = (cells, tag) => `<tr>${cells.map((c) => `<${tag}>${esc(c)}</${tag}>`).join('')}</tr>`;
  return `<table><thead>${tr(head, 'th')}</thead><tbody>${rows.map((r) => tr(r, 'td')).join('')}` +
         '</tbody></table>';
}

// The export's per-type lines of the add-on's log (the last export in it).
function exportStats(log) {
  if (!log) return { rows: [], totals: '' };
  const text = log.toString('utf8');
  const last = text.lastIndexOf('ModelExport: 3D-capable elements');
  const part = last >= 0 ? text.slice(last) : text;
  const rows = [...part.matchAll(
    /ModelExport: {3}(.+?) +(\d+) tris \( *([\d.]+)%\) from +(\d+) elem, span ([\d.]+ x [\d.]+ x [\d.]+ m)/g)]
    .map((m) => [m[1], m[4], m[2], `${m[3]}%`, m[5]]);
  const walk = /ModelExport: (walked .*)/.exec(part);
  const done = /ModelExport: (\d+ triangles exported .*)/.exec(part);
  return { rows, totals: [walk?.[1], done?.[1]].filter(Boolean) };
}

function importSection(file) {
  const bytes = read(file);
  if (!bytes) return '';
  const s = JSON.parse(bytes.toString('utf8'));
  const rows = Object.entries(s.byType).sort().map(([type, t]) => [
    type, t.elements, t.triangles, t.empty,
    Object.entries(t.classes).map(([c, n]) => `${c} ${n}`).join(', ')]);
  const other = Object.entries(s.other).map(([c, n]) => `${c} ${n}`).join(', ');
  return `<section><h2>IFC import</h2><p>${esc(path.basename(s.input))} (${esc(s.schema)}): ` +
         `${s.elements} elements, ${s.triangles} triangles, ${s.layers.length} layers ` +
         `(${esc(s.layers.join(', '))}), ${s.materials} materials.` +
         `${other ? ` Imported as objects ("Other"): ${esc(other)}.` : ''}</p>` +
         table(['Host type', 'Elements', 'Triangles', 'Without geometry', 'IFC classes'], rows) +
         (s.warnings.length ? `<ul>${s.warnings.map((w) => `<li>${esc(w)}</li>`).join('')}</ul>` : '') +
         '</section>';
}

function timings(file) {
  const bytes = read(file);
  if (!bytes) return '';
  const rows = bytes.toString('utf8').trim().split('\n').filter(Boolean)
    .map((l) => l.split('\t')).map(([step, ms]) => [step, `${(Number(ms) / 1000).toFixed(2)} s`]);
  return `<section><h2>Timings</h2>${table(['Step', 'Time'], rows)}</section>`;
}

const kStyle = `body{font:15px/1.4 system-ui,sans-serif;margin:2em auto;max-width:1200px;color:#222}
h1{font-size:1.6em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}
.row{display:flex;flex-wrap:wrap;gap:1em}figure{margin:0;flex:1 1 360px}
img{max-width:100%;border:1px solid #ddd;display:block}figcaption{color:#555;font-size:.9em}
.overlay{position:relative}.overlay img+img{position:absolute;top:0;left:0;opacity:.55}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}
pre{background:#f4f4f4;padding:.6em;white-space:pre-wrap}`;

function overlay(view, mask) {
  const v = read(view), m = read(mask);
  if (!v || !m) return '';
  const url = (f, b) => `data:${kMime[path.extname(f)]};base64,${b.toString('base64')}`;
  return `<figure><div class="overlay"><img src="${url(view, v)}" alt="3D view">` +
         `<img src="${url(mask, m)}" alt="mask over the view"></div>` +
         '<figcaption>The mask over the view</figcaption></figure>';
}

function main() {
  const o = parseArgs(process.argv.slice(2));
  const view = path.join(o.logs, 'last_extract.jpg');
  const mask = path.join(o.logs, 'last_mask.png');
  const seen = [picture(view, 'The 3D view as the add-on captured it'),
                picture(mask, 'The semantic mask'), overlay(view, mask)].join('');
  const previews = fs.existsSync(o.dir)
    ? fs.readdirSync(o.dir).filter((f) => /^preview-.*\.png$/.test(f)).sort() : [];
  const model = previews.map((f) => picture(path.join(o.dir, f),
                                            `The exported model in three.js (${f.slice(8, -4)})`))
    .join('');
  const window3d = picture(path.join(o.dir, 'window.png'), 'The 3D window of the project in vfsim');
  const webapp = picture(path.join(o.dir, 'webapp.png'), 'The web app after the extraction');
  const stats = exportStats(read(path.join(o.logs, 'vantagefield.log')));
  const validator = read(path.join(o.dir, 'validator.txt'));
  const sections = [
    importSection(path.join(o.dir, 'import.json')),
    window3d && `<section><h2>The 3D window</h2><div class="row">${window3d}</div></section>`,
    seen && `<section><h2>What the add-on saw</h2><div class="row">${seen}</div></section>`,
    model && `<section><h2>The exported model</h2><div class="row">${model}</div></section>`,
    webapp && `<section><h2>The web app</h2><div class="row">${webapp}</div></section>`,
    stats.rows.length > 0 &&
      `<section><h2>Export per element type</h2>${table(['Type', 'Elements', 'Triangles', 'Share', 'Span'], stats.rows)}` +
      `${stats.totals.map((t) => `<p>${esc(t)}</p>`).join('')}</section>`,
    validator && `<section><h2>glTF-Validator</h2><pre>${esc(validator.toString('utf8').trim())}</pre></section>`,
    timings(path.join(o.dir, 'timings.tsv')),
  ].filter(Boolean);
  const html = `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>${esc(o.title)}` +
               `</title><style>${kStyle}</style></head><body><h1>${esc(o.title)}</h1>` +
               `<p>Generated ${esc(new Date().toISOString())}</p>${sections.join('\n')}</body></html>\n`;
  const out = path.join(o.dir, 'report.html');
  fs.writeFileSync(out, html);
  process.stdout.write(`${path.resolve(out)}\n`);
}

main();
