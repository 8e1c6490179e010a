// scripts/demo writes a self-contained report: every picture in it is embedded once, as a data
// URL that an independent decoder (pngcheck, djpeg) reads; the model previews, the mask's legend
// and its agreement with vfsim's truth of the same view are there, as are the export's tables,
// the validator's verdict and the step timings. On an IFC building the import table sets each
// class beside the file's own count; the demo house's report stays within 3 MB.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildings = process.env.VF_BUILDINGS ?? path.resolve(top, '../shared/buildings');

function demo(t, ...args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vf-demo-report-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const out = path.join(dir, 'demo');
  const r = spawnSync(
    'bash',
    [path.join(top, 'scripts/demo'), '--no-setup', ...args, '--out', out],
    { encoding: 'utf8', cwd: top },
  );
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const report = path.join(out, 'report.html');
  assert.match(
    r.stdout,
    new RegExp(`demo: report: +${report.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`),
  );
  const html = fs.readFileSync(report, 'utf8');
  // Self-contained: nothing is loaded from anywhere else, and every picture is decodable, once.
  assert.doesNotMatch(html, /<script|<link|<img|src=/);
  const pictures = [...html.matchAll(/url\("data:image\/(png|jpeg);base64,([^"]+)"\)/g)];
  assert.ok(pictures.length >= 5, `${pictures.length} pictures`);
  assert.equal(
    new Set(pictures.map((p) => p[2])).size,
    pictures.length,
    'a picture embedded twice',
  );
  pictures.forEach(([, kind, b64], i) => {
    const file = path.join(dir, `picture-${i}.${kind}`);
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    const d =
      kind === 'png'
        ? spawnSync('pngcheck', ['-q', file], { encoding: 'utf8' })
        : spawnSync('djpeg', ['-outfile', '/dev/null', file], { encoding: 'utf8' });
    assert.equal(d.status, 0, `picture ${i} (${kind}) does not decode: ${d.stdout}${d.stderr}`);
  });
  for (const [, name] of html.matchAll(/var\((--pic\d+)\)/g))
    assert.ok(html.includes(`${name}:url(`), `${name} is shown but not embedded`);
  for (const text of [
    'The 3D window of the project in vfsim',
    'The exported model in three.js (south-east)',
    'The exported model in three.js (south-west)',
    'The mask over the view',
    'The colours of the mask',
    'Share of the view',
    'How right the mask is',
    'Off edges: agree',
    'Where the mask differs from the truth',
    'Export per element type',
    '<td>Triangles exported</td>',
    '<td>Bounding box (x, y up, z)</td>',
    ': 0 errors,',
    'Export the model (vfsim)',
  ])
    assert.ok(html.includes(text), `the report lacks '${text}'`);
  assert.doesNotMatch(html, /bbox \d/, "the export's log line pasted raw");
  const check = JSON.parse(fs.readFileSync(path.join(out, 'mask-check.json'), 'utf8'));
  assert.equal(check.foreign, 0, 'colours the mask may not hold');
  return { html, size: fs.statSync(report).size, check };
}

test("scripts/demo on the demo house: a report of at most 3 MB with the mask's legend and agreement", (t) => {
  const { html, size, check } = demo(t);
  assert.ok(size <= 3e6, `the report has ${size} bytes`);
  assert.equal(check.perElement, false);
  assert.ok(
    check.offEdge.agree >= 0.99 * check.offEdge.pixels,
    `${check.offEdge.agree} of ${check.offEdge.pixels} pixels off edges agree`,
  );
  for (const category of ['Wall', 'Roof', 'Mesh', 'Window'])
    assert.match(
      html,
      new RegExp(`<td>${category}</td><td>\\d+\\.\\d\\d %</td>`),
      `${category} in the legend`,
    );
});

test("scripts/demo --ifc: the import beside the file's class counts, the mask against the truth", (t) => {
  const { html, check } = demo(t, '--ifc', path.join(buildings, 'IfcOpenHouse_IFC4.ifc'));
  for (const text of [
    'IfcOpenHouse_IFC4.ifc (IFC4)',
    'IfcWallStandardCase 4 of 4',
    'IfcWindow 5 of 5; parts: IfcMember 20 of 20, IfcPlate 5 of 5',
    'Import the IFC file',
  ])
    assert.ok(html.includes(text), `the report lacks '${text}'`);
  assert.ok(
    check.offEdge.agree >= 0.99 * check.offEdge.pixels,
    `${check.offEdge.agree} of ${check.offEdge.pixels} pixels off edges agree`,
  );
  assert.ok(check.categories.Window.off > 0, 'the windows are windows in the truth');
});
