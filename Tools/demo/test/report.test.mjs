// scripts/demo on an IFC building writes a self-contained report: every picture in it is a data
// URL that an independent decoder (pngcheck, djpeg) reads, the two model previews are there, and
// so are the import table, the export table, the validator's verdict and the step timings.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildings = process.env.VF_BUILDINGS ?? path.resolve(top, '../shared/buildings');

test('scripts/demo --ifc writes a report whose pictures all decode', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vf-demo-report-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const out = path.join(dir, 'demo');
  const ifc = path.join(buildings, 'IfcOpenHouse_IFC4.ifc');
  const r = spawnSync('bash', [path.join(top, 'scripts/demo'), '--no-setup', '--ifc', ifc, '--out', out],
                      { encoding: 'utf8', cwd: top });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const report = path.join(out, 'report.html');
  assert.match(r.stdout, new RegExp(`demo: report: +${report.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\n`));
  const html = fs.readFileSync(report, 'utf8');

  // Self-contained: nothing is loaded from anywhere else.
  assert.doesNotMatch(html, /<script|<link|src="(?!data:)/);
  const pictures = [...html.matchAll(/src="data:image\/(png|jpeg);base64,([^"]+)"/g)];
  assert.ok(pictures.length >= 2, `${pictures.length} pictures`);
  pictures.forEach(([, kind, b64], i) => {
    const file = path.join(dir, `picture-${i}.${kind}`);
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    const d = kind === 'png' ? spawnSync('pngcheck', ['-q', file], { encoding: 'utf8' })
                             : spawnSync('djpeg', ['-outfile', '/dev/null', file], { encoding: 'utf8' });
    assert.equal(d.status, 0, `picture ${i} (${kind}) does not decode: ${d.stdout}${d.stderr}`);
  });
  for (const caption of ['The 3D window of the project in vfsim', 'The exported model in three.js (south-east)',
                         'The exported model in three.js (south-west)'])
    assert.ok(html.includes(caption), `no picture '${caption}'`);
  for (const text of ['IfcOpenHouse_IFC4.ifc (IFC4)', 'IfcWallStandardCase 4', 'Export per element type',
                      ': 0 errors,', 'Import the IFC file', 'Export the model (vfsim)'])
    assert.ok(html.includes(text), `the report lacks '${text}'`);
});
