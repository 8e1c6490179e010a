// What an import brought in, per host element type and IFC class, beside the file's own count of
// each class it brought in.
import { triangleCount } from './geometry.mjs';

const bump = (counts, key) => (counts[key] = (counts[key] ?? 0) + 1);

export function summarise(building, input, output, ms) {
  // host type -> {elements, triangles, empty, classes: {class: n}, parts: {class: n}}
  const byType = {};
  const other = {}; // IFC class -> n, for classes without a host type of their own
  const fileClasses = {}; // every class imported (as element or part) -> its count in the file
  let triangles = 0,
    parts = 0;
  const seen = (cls) => (fileClasses[cls] = building.fileClasses?.[cls] ?? 0);
  for (const e of building.elements) {
    const t = (byType[e.hostType] ??= {
      elements: 0,
      triangles: 0,
      empty: 0,
      classes: {},
      parts: {},
    });
    let n = triangleCount(e.body);
    for (const p of e.parts) {
      n += triangleCount(p.body);
      bump(t.parts, p.ifcClass);
      seen(p.ifcClass);
    }
    ++t.elements;
    t.triangles += n;
    if (n === 0) ++t.empty;
    bump(t.classes, e.ifcClass);
    seen(e.ifcClass);
    if (e.other) bump(other, e.ifcClass);
    triangles += n;
    parts += e.parts.length;
  }
  return {
    ok: true,
    input,
    output,
    schema: building.schema,
    elements: building.elements.length,
    parts,
    triangles,
    layers: building.layers,
    materials: building.materials.length,
    byType,
    other,
    fileClasses,
    normalsTurned: building.normalsTurned ?? 0,
    warnings: building.warnings,
    ms: Math.round(ms),
  };
}

const listed = (counts) =>
  Object.entries(counts)
    .map(([c, n]) => `${c} ${n}`)
    .join(', ');

export function summaryText(s) {
  const lines = [
    `ifcimport: ${s.input} (${s.schema}) -> ${s.output}: ${s.elements} elements ` +
      `(${s.parts} parts), ${s.triangles} triangles, ${s.layers.length} layers, ` +
      `${s.materials} materials, ${s.ms} ms`,
  ];
  for (const [type, t] of Object.entries(s.byType).sort()) {
    const parts = Object.keys(t.parts).length ? `; parts: ${listed(t.parts)}` : '';
    const empty = t.empty ? `, ${t.empty} without geometry` : '';
    lines.push(
      `  ${type.padEnd(12)} ${String(t.elements).padStart(5)}  (${listed(t.classes)}` +
        `${parts}${empty})`,
    );
  }
  const other = listed(s.other);
  if (other) lines.push(`  Other (imported as objects): ${other}`);
  for (const w of s.warnings) lines.push(`  warning: ${w}`);
  return `${lines.join('\n')}\n`;
}
