// The STEP (ISO 10303-21) text of an IFC file, read once before web-ifc sees it. web-ifc reads a
// truncated file without complaint, stacks two joined files into one building, takes a repeated
// entity id silently, garbles raw 8-bit text and cuts apart an entity whose string is 65,536 bytes
// or longer. So the envelope is checked whole (a header, one DATA section, the end and nothing
// after it), ids are unique, and the text web-ifc gets is made readable: a byte order mark is
// dropped, 8-bit text is re-encoded as UTF-8 as the header declares it (or, where it declares
// nothing, as it reads), and over-long strings are shortened with a warning.
// Pure: returns the bytes to parse, the schema, the class count of every entity and warnings.
import { cutStepString } from './step-string.mjs';

const kSchemas = /^(IFC2X3|IFC4|IFC4X3(_[A-Z0-9_]+)?)$/;
export const kMaxStringBytes = 65535; // the longest string web-ifc reads whole

// Throws an Error with the reason; `pretty` turns an upper-case class name into the schema's
// spelling ("IFCWALL" -> "IfcWall") for messages.
export function readStepText(bytes, pretty = (c) => c) {
  if (bytes.length === 0) throw new Error('empty file');
  const bom = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  const s = new Scanner(bytes, bom ? 3 : 0);
  const header = readHeader(s);
  const data = readData(s, pretty);
  const trailer = s.next();
  if (trailer) {
    const second = s.keyword(trailer) === 'ISO-10303-21';
    throw new Error(
      second
        ? `two files joined: a second one begins at line ${s.line(trailer.start)}`
        : `text after "END-ISO-10303-21;" at line ${s.line(trailer.start)}`,
    );
  }
  const warnings = [];
  const edits = stringEdits(bytes, data.strings, header.level, pretty, warnings);
  return {
    schema: header.schema,
    classes: data.classes,
    warnings,
    bytes: applyEdits(bytes, bom ? 3 : 0, edits),
  };
}

// Statements of the file: text up to a ';' outside strings and comments.
class Scanner {
  constructor(bytes, at) {
    this.b = bytes;
    this.at = at;
    this.highBytes = hasHighByte(bytes, at, bytes.length);
  }

  // { start, end (the ';', or -1 where the file ends first), strings: [[open, close]] | null }
  // with the strings' contents [open, close) that hold 8-bit bytes or are over-long; null at the
  // end of the file.
  next() {
    const b = this.b,
      n = b.length;
    let i = this.skipSpace(this.at);
    if (i >= n) return ((this.at = n), null);
    const start = i;
    let strings = null;
    while (i < n) {
      const c = b[i];
      if (c === 0x3b) {
        this.at = i + 1;
        return { start, end: i, strings };
      }
      if (c === 0x27) {
        const open = i + 1;
        let close = open;
        for (;;) {
          close = b.indexOf(0x27, close);
          if (close < 0 || b[close + 1] !== 0x27) break;
          close += 2;
        }
        if (close < 0) break;
        if (close - open > kMaxStringBytes || (this.highBytes && hasHighByte(b, open, close)))
          (strings ??= []).push([open, close]);
        i = close + 1;
      } else if (c === 0x2f && b[i + 1] === 0x2a) {
        const close = b.indexOf('*/', i + 2);
        if (close < 0) break;
        i = close + 2;
      } else {
        ++i;
      }
    }
    this.at = n;
    return { start, end: -1, strings };
  }

  skipSpace(i) {
    const b = this.b;
    for (;;) {
      while (i < b.length && b[i] <= 0x20) ++i;
      if (b[i] !== 0x2f || b[i + 1] !== 0x2a) return i;
      const close = b.indexOf('*/', i + 2);
      if (close < 0) return b.length;
      i = close + 2;
    }
  }

  // The statement's leading keyword ("HEADER", "DATA", "FILE_SCHEMA", ...), upper case.
  keyword(st) {
    let i = st.start;
    while (i < this.b.length && isKeywordByte(this.b[i])) ++i;
    return this.b.toString('latin1', st.start, i).toUpperCase();
  }

  text(st) {
    return this.b.toString('latin1', st.start, st.end < 0 ? this.b.length : st.end);
  }

  line(offset) {
    let line = 1;
    for (let i = this.b.indexOf(0x0a); i >= 0 && i < offset; i = this.b.indexOf(0x0a, i + 1))
      ++line;
    return line;
  }
}

function hasHighByte(b, from, to) {
  for (let i = from; i < to; ++i) if (b[i] >= 0x80) return true;
  return false;
}

function isKeywordByte(c) {
  return (
    (c >= 0x41 && c <= 0x5a) ||
    (c >= 0x61 && c <= 0x7a) ||
    (c >= 0x30 && c <= 0x39) ||
    c === 0x5f ||
    c === 0x2d
  );
}

const kTruncated = 'truncated: the file does not end with "END-ISO-10303-21;"';
const kNoEndsec = 'truncated: no "ENDSEC;" closes the DATA section';

// "ISO-10303-21;" and the header: its schema and implementation level.
function readHeader(s) {
  const first = s.next();
  if (!first || first.end < 0 || s.text(first).trim() !== 'ISO-10303-21')
    throw new Error('not an IFC file (it does not begin with "ISO-10303-21;")');
  const head = s.next();
  if (!head || s.keyword(head) !== 'HEADER' || s.text(head).trim() !== 'HEADER')
    throw new Error(
      `no "HEADER;" after "ISO-10303-21;"${head ? ` (line ${s.line(head.start)})` : ''}`,
    );
  const entries = new Map();
  for (;;) {
    const st = s.next();
    if (!st || st.end < 0) throw new Error(kTruncated);
    const k = s.keyword(st);
    if (k === 'ENDSEC') break;
    if (k === 'DATA' || k === 'ISO-10303-21' || k === 'HEADER')
      throw new Error(`the header is not closed by "ENDSEC;" before line ${s.line(st.start)}`);
    if (!entries.has(k)) entries.set(k, s.text(st));
  }
  const schemaText = entries.get('FILE_SCHEMA');
  const schema = schemaText && /^FILE_SCHEMA\s*\(\s*\(\s*'([^']*)'/i.exec(schemaText);
  if (!schema) throw new Error('no FILE_SCHEMA in the header');
  const name = schema[1].toUpperCase();
  if (!kSchemas.test(name))
    throw new Error(`unsupported schema '${schema[1]}' (IFC2X3 and IFC4 are read)`);
  const level = /'([^']*)'\s*\)\s*$/.exec(entries.get('FILE_DESCRIPTION') ?? '');
  return { schema: name.startsWith('IFC4X3') ? 'IFC4X3' : name, level: level ? level[1] : '' };
}

// The DATA section: every entity's class, each id once, and the strings worth a second look.
function readData(s, pretty) {
  const data = s.next();
  if (!data || data.end < 0) throw new Error(kTruncated);
  if (s.keyword(data) !== 'DATA')
    throw new Error(`no "DATA;" section after the header (line ${s.line(data.start)})`);
  const b = s.b;
  const classes = new Map(); // upper-case class -> count
  const first = new Map(); // id -> offset of its first definition
  const strings = []; // [open, close, id, class]
  for (;;) {
    const st = s.next();
    if (!st || st.end < 0) {
      // Cut inside an entity, but ending as a file does: the DATA section was never closed.
      const tail = b.toString('latin1', Math.max(0, b.length - 64));
      throw new Error(/END-ISO-10303-21;\s*$/.test(tail) ? kNoEndsec : kTruncated);
    }
    if (b[st.start] !== 0x23) {
      const k = s.keyword(st);
      if (k === 'ENDSEC') break;
      if (k === 'END-ISO-10303-21') throw new Error(kNoEndsec);
      if (k === 'ISO-10303-21' || k === 'HEADER')
        throw new Error(
          `two files joined: a second one begins at line ${s.line(st.start)}, ` +
            "inside the first one's DATA section",
        );
      throw new Error(`line ${s.line(st.start)}: not an entity instance ("#id=CLASS(...);")`);
    }
    const head = entityHead(b, st.start, st.end);
    if (!head)
      throw new Error(`line ${s.line(st.start)}: not an entity instance ("#id=CLASS(...);")`);
    const { id, cls } = head;
    if (first.has(id)) {
      const at = first.get(id);
      throw new Error(
        `#${id} ${pretty(entityHead(b, at, b.length).cls)}: the id #${id} is defined ` +
          `twice (lines ${s.line(at)} and ${s.line(st.start)}, the second as ${pretty(cls)})`,
      );
    }
    first.set(id, st.start);
    if (cls) classes.set(cls, (classes.get(cls) ?? 0) + 1);
    for (const [open, close] of st.strings ?? []) strings.push([open, close, id, cls]);
  }
  const end = s.next();
  if (!end || end.end < 0 || s.keyword(end) !== 'END-ISO-10303-21') {
    if (end && s.keyword(end) === 'DATA')
      throw new Error(
        `a second DATA section at line ${s.line(end.start)} (files with one are read)`,
      );
    throw new Error(kTruncated);
  }
  return { classes, strings };
}

// "#id = CLASS" at the start of a statement: the id and the class (upper case; empty for a
// complex entity), or null.
function entityHead(b, from, to) {
  let i = from + 1,
    id = 0;
  while (i < to && b[i] >= 0x30 && b[i] <= 0x39) id = id * 10 + b[i++] - 0x30;
  if (i === from + 1) return null;
  while (i < to && b[i] <= 0x20) ++i;
  if (b[i++] !== 0x3d) return null;
  while (i < to && b[i] <= 0x20) ++i;
  const start = i;
  while (i < to && isKeywordByte(b[i]) && b[i] !== 0x2d) ++i;
  return { id, cls: b.toString('latin1', start, i).toUpperCase() };
}

// Replacements [open, close, bytes] for strings web-ifc would misread, with their warnings.
// Edition 3 of the format (implementation level "3;...") declares UTF-8; before it, 8-bit bytes
// are outside the format and a file's writer used its own code page: UTF-8 when every such string
// is valid UTF-8, else Windows-1252 (whose printable part is ISO 8859-1).
function stringEdits(bytes, strings, level, pretty, warnings) {
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  const valid = (open, close) => {
    try {
      utf8.decode(bytes.subarray(open, close));
      return true;
    } catch {
      return false;
    }
  };
  const high = strings.filter(([open, close]) => hasHighByte(bytes, open, close));
  const notUtf8 = high.filter(([open, close]) => !valid(open, close));
  const declared = /^\s*3\s*;/.test(level);
  const recode = new Set(declared || notUtf8.length === 0 ? notUtf8 : high);
  if (recode.size > 0) {
    const [, , id, cls] = [...recode][0];
    const why = declared
      ? `not UTF-8 as the header declares (implementation level '${level}')`
      : `8-bit text that is not UTF-8 (implementation level '${level}' declares none)`;
    warnings.push(
      `#${id} ${pretty(cls)}${recode.size > 1 ? ` and ${recode.size - 1} more strings` : ''}: ` +
        `${why}; read as Windows-1252`,
    );
  }
  const edits = [];
  for (const str of strings) {
    const [open, close, id, cls] = str;
    const recoded = recode.has(str);
    let text = bytes.subarray(open, close);
    if (recoded) text = Buffer.from(windows1252(text), 'utf8');
    const long = text.length > kMaxStringBytes;
    if (long) {
      const kept = cutStepString(text, kMaxStringBytes);
      warnings.push(
        `#${id} ${pretty(cls)}: a string of ${close - open} bytes, longer than ` +
          `${kMaxStringBytes} (web-ifc would lose the entity's other attributes); ` +
          `cut to its first ${kept.length} bytes`,
      );
      text = kept;
    }
    if (recoded || long) edits.push([open, close, text]);
  }
  return edits;
}

// Windows-1252 is ISO 8859-1 but for 0x80..0x9f, where it has printable characters in most places
// (node's decoder of that name reads ISO 8859-1).
const kWindows1252High = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152,
  0x8d, 0x17d, 0x8f, 0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122,
  0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];

function windows1252(bytes) {
  let text = '';
  for (const c of bytes)
    text += String.fromCharCode(c >= 0x80 && c < 0xa0 ? kWindows1252High[c - 0x80] : c);
  return text;
}

function applyEdits(bytes, from, edits) {
  if (edits.length === 0) return from === 0 ? bytes : bytes.subarray(from);
  const parts = [];
  let at = from;
  for (const [open, close, text] of edits) {
    parts.push(bytes.subarray(at, open), text);
    at = close;
  }
  parts.push(bytes.subarray(at));
  return Buffer.concat(parts);
}
