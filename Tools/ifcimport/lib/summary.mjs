// What an import brought in, per host element type and IFC class.
import { triangleCount } from './geometry.mjs';

export function summarise(building, input, output, ms) {
  const byType = {};   // host type -> {elements, triangles, empty, classes: {class: n}}
  const other = {};    // IFC class -> n, for classes without a host type of their own
  let triangles = 0;
  for (const e of building.elements) {
    const t = (byType[e.hostType] ??= { elements: 0, triangles: 0, empty: 0, classes: {} });
    const n = triangleCount(e.body);
    ++t.elements;
    t.triangles += n;
    if (n === 0) ++t.empty;
    t.classes[e.ifcClass] = (t.classes[e.ifcClass] ?? 0) + 1;
    if (e.other) other[e.ifcClass] = (other[e.ifcClass] ?? 0) + 1;
    triangles += n;
  }
  return {
    ok: true, input, output, schema: building.schema, elements: building.elements.length,
    triangles, layers: building.layers, materials: building.materials.length, byType, other,
    warnings: building.warnings, ms: Math.round(ms),
  };
}

export function summaryText(s) {
  const lines = [`ifcimport: ${s.input} (${s.schema}) -> ${s.output}: ${s.elements} elements, ` +
                 `${s.triangles} triangles, ${s.layers.length} layers, ${s.materials} materials, ` +
                 `${s.ms} ms`];
  for (const [type, t] of Object.entries(s.byType).sort()) {
    const classes = Object.entries(t.classes).map(([c, n]) => `${c} ${n}`).join(', ');
    const empty = t.empty ? `, ${t.empty} without geometry` : '';
    lines.push(`  ${type.padEnd(12)} ${String(t.elements).padStart(5)}  (${classes}${empty})`);
  }
  const other = Object.entries(s.other).map(([c, n]) => `${c} ${n}`).join(', ');
  if (other) lines.push(`  Other (imported as objects): ${other}`);
  for (const w of s.warnings) lines.push(`  warning: ${w}`);
  return `${lines.join('\n')}\n`;
}
