// The report page's pieces: escaping, tables, and pictures embedded once and shown by figures.
import fs from 'node:fs';
import path from 'node:path';

import { decodePicture, jpegCopy, pngCopy } from './pictures.mjs';

export const esc = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
export const read = (file) => (file && fs.existsSync(file) ? fs.readFileSync(file) : null);

// The page's pictures: each embedded once as a CSS variable, drawn by as many figures as show it.
export class Pictures {
  constructor(dir) {
    this.dir = dir;
    this.css = [];
  }

  // Embeds a display copy ({ bytes, width, height, mime }); returns its handle for figures.
  add(copy, original) {
    const name = `--pic${this.css.length}`;
    this.css.push(`${name}:url("data:${copy.mime};base64,${copy.bytes.toString('base64')}")`);
    return {
      name,
      width: copy.width,
      height: copy.height,
      link:
        original &&
        path.relative(this.dir, original).split(path.sep).map(encodeURIComponent).join('/'),
    };
  }

  // A file as a JPEG display copy at most maxWidth wide, or as it is (a PNG) when `exact`; the
  // handle keeps the decoded picture (img).
  file(file, { maxWidth = 1600, exact = false } = {}) {
    const bytes = read(file);
    if (!bytes || bytes.length === 0) return null;
    const img = decodePicture(file, bytes);
    const handle = this.add(
      exact
        ? { bytes, width: img.width, height: img.height, mime: 'image/png' }
        : jpegCopy(img, maxWidth),
      file,
    );
    return { ...handle, img };
  }

  png(img) {
    return this.add(pngCopy(img));
  }

  style() {
    return this.css.length ? `:root{${this.css.join(';')}}` : '';
  }
}

// A figure of one picture, or of several laid over each other (the later ones half see-through).
export function figure(caption, ...layers) {
  const [base, ...over] = layers.filter(Boolean);
  if (!base) return '';
  const box = (p, extra = '') =>
    `<div class="pic${extra}" style="aspect-ratio:${p.width}/${p.height};` +
    `background-image:var(${p.name})"`;
  const inner = over.map((p) => `${box(p, ' over')}></div>`).join('');
  const link = base.link ? ` (<a href="${esc(base.link)}">full size</a>)` : '';
  return (
    `<figure style="max-width:${base.width}px">${box(base)} role="img" aria-label="${esc(caption)}">${inner}</div>` +
    `<figcaption>${esc(caption)}${link}</figcaption></figure>`
  );
}

export function table(head, rows, { raw = [] } = {}) {
  if (rows.length === 0) return '';
  const cell = (c, i, tag) => `<${tag}>${raw.includes(i) ? c : esc(c)}</${tag}>`;
  const tr = (cells, tag) => `<tr>${cells.map((c, i) => cell(c, i, tag)).join('')}</tr>`;
  return (
    `<table><thead>${tr(head, 'th')}</thead><tbody>${rows.map((r) => tr(r, 'td')).join('')}` +
    '</tbody></table>'
  );
}
