// Materials from the surface styles: web-ifc gives each placed geometry the colour of its style;
// the style's name is found by that colour. A colour that no style has is named after itself;
// geometry without any style gets "Default".
import * as WebIFC from 'web-ifc';

import { textOf } from './entity.mjs';

const key = (r, g, b, a) => [r, g, b, a].map((x) => Math.round(x * 1000)).join(',');
const hex = (x) =>
  Math.round(Math.min(1, Math.max(0, x)) * 255)
    .toString(16)
    .padStart(2, '0');

export function materialTable(ifc, model, line) {
  const styleNames = new Map(); // colour key -> style name
  const ids = ifc.GetLineIDsWithType(model, WebIFC.IFCSURFACESTYLE, false);
  for (let i = 0; i < ids.size(); ++i) {
    const styleId = ids.get(i);
    const style = line(styleId);
    const name = textOf(style.Name).trim();
    for (const ref of [style.Styles ?? []].flat()) {
      if (typeof ref?.value !== 'number') continue;
      const s = line(ref.value, styleId);
      const colourId = s.SurfaceColour?.value;
      const c = typeof colourId === 'number' ? line(colourId, ref.value) : null;
      if (!c || ![c.Red, c.Green, c.Blue].every((x) => Number.isFinite(Number(x?.value)))) continue;
      const alpha = 1 - Number(s.Transparency?.value ?? 0);
      const k = key(Number(c.Red.value), Number(c.Green.value), Number(c.Blue.value), alpha);
      if (name && !styleNames.has(k)) styleNames.set(k, name);
    }
  }

  const list = [];
  const byKey = new Map();
  const taken = new Set();
  const materialOf = (colour, hasColor) => {
    const clamp = (x) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 1);
    const [r, g, b, a] = [colour.x, colour.y, colour.z, colour.w].map(clamp);
    const k = (hasColor ? 's' : 'd') + key(r, g, b, a);
    let m = byKey.get(k);
    if (m === undefined) {
      let base = hasColor ? styleNames.get(key(r, g, b, a)) : 'Default';
      if (!base)
        base = `Colour #${hex(r)}${hex(g)}${hex(b)}${a < 1 ? ` ${Math.round(100 * (1 - a))}%` : ''}`;
      let name = base;
      for (let n = 2; taken.has(name); ++n) name = `${base} ${n}`;
      taken.add(name);
      list.push({ name, rgb: [r, g, b], transparency: 1 - a });
      m = list.length; // 1-based
      byKey.set(k, m);
    }
    return m;
  };
  return { materialOf, materials: () => list.slice() };
}
