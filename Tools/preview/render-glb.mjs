#!/usr/bin/env node
// Renders a .glb to a PNG preview with three.js (GLTFLoader) in headless Chromium.
//
//   node Tools/preview/render-glb.mjs --glb FILE.glb --out preview.png
//        [--width 1024] [--height 768] [--timeout 60] [--chromium PATH] [--chromium-flag FLAG]...
//
// The page, the three.js modules and the model are served over http from 127.0.0.1 by this
// script; Chromium is driven over the DevTools protocol on --remote-debugging-pipe. On success one
// JSON line goes to stdout; on any failure (loader, page errors, WebGL, time-out) the reason goes
// to stderr and the exit code is 1 (2 for bad arguments). Chromium and its temporary profile are
// always removed.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const EXIT_FAILED = 1;
const EXIT_USAGE = 2;

class UsageError extends Error {}

const USAGE = `usage: render-glb.mjs --glb FILE.glb --out FILE.png [--width N] [--height N]
                     [--azimuth DEGREES] [--elevation DEGREES] [--timeout SECONDS] [--chromium PATH] [--chromium-flag FLAG]...`;

function parseArgs(argv) {
  const opts = {
    width: 1024,
    height: 768,
    azimuth: 45,
    elevation: 30,
    timeout: 60,
    chromium: process.env.VF_CHROMIUM || '',
    flags: [],
  };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const next = () => {
      if (value !== undefined) return value;
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      return argv[++i];
    };
    const positiveInt = (name, v, max) => {
      const n = Number(v);
      if (!Number.isInteger(n) || n < 1 || n > max)
        throw new UsageError(`${name} must be an integer from 1 to ${max}, got "${v}"`);
      return n;
    };
    switch (arg) {
      case '--glb':
        opts.glb = next();
        break;
      case '--out':
        opts.out = next();
        break;
      case '--width':
        opts.width = positiveInt(arg, next(), 8192);
        break;
      case '--height':
        opts.height = positiveInt(arg, next(), 8192);
        break;
      case '--azimuth':
      case '--elevation': {
        const v = Number(next());
        const limit = arg === '--azimuth' ? 360 : 89;
        if (!Number.isFinite(v) || Math.abs(v) > limit)
          throw new UsageError(`${arg} must be a number of degrees within +-${limit}`);
        opts[arg.slice(2)] = v;
        break;
      }
      case '--timeout': {
        const v = next();
        opts.timeout = Number(v);
        if (!(opts.timeout > 0) || !Number.isFinite(opts.timeout))
          throw new UsageError(`--timeout must be a positive number of seconds, got "${v}"`);
        break;
      }
      case '--chromium':
        opts.chromium = next();
        break;
      case '--chromium-flag':
        opts.flags.push(next());
        break;
      case '-h':
      case '--help':
        process.stdout.write(`${USAGE}\n`);
        process.exit(0);
        break;
      default:
        throw new UsageError(`unknown argument "${argv[i]}"`);
    }
  }
  if (!opts.glb) throw new UsageError('--glb is required');
  if (!opts.out) throw new UsageError('--out is required');
  return opts;
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      /* not here */
    }
  }
  return '';
}

function findThree() {
  for (let dir = HERE; ; dir = path.dirname(dir)) {
    const candidate = path.join(dir, 'node_modules', 'three');
    if (fs.existsSync(path.join(candidate, 'build', 'three.module.js'))) return candidate;
    if (path.dirname(dir) === dir) break;
  }
  throw new Error(
    'three.js not found: expected node_modules/three above Tools/preview (run scripts/bootstrap)',
  );
}

// --- http server -------------------------------------------------------------------------------

const CONTENT_TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
};

function startServer({ pageHtml, glbBytes, threeDir, requests }) {
  // Only these two trees of the three package are reachable; nothing else on disk is.
  const roots = {
    '/three/build/': path.join(threeDir, 'build'),
    '/three/examples/jsm/': path.join(threeDir, 'examples', 'jsm'),
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const send = (status, type, body) => {
      res.writeHead(status, {
        'Content-Type': type,
        'Cache-Control': 'no-store',
        'Content-Length': Buffer.byteLength(body),
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    requests.push(`${req.method} ${url.pathname}`);
    if (req.method !== 'GET' && req.method !== 'HEAD')
      return send(405, 'text/plain', 'method not allowed');
    if (url.pathname === '/') return send(200, CONTENT_TYPES['.html'], pageHtml);
    if (url.pathname === '/model.glb') return send(200, 'model/gltf-binary', glbBytes);
    if (url.pathname === '/favicon.ico') return send(204, 'image/x-icon', '');
    for (const [prefix, root] of Object.entries(roots)) {
      if (!url.pathname.startsWith(prefix)) continue;
      const rel = decodeURIComponent(url.pathname.slice(prefix.length));
      const file = path.resolve(root, rel);
      if (!file.startsWith(root + path.sep) || !CONTENT_TYPES[path.extname(file)]) break;
      let body;
      try {
        body = fs.readFileSync(file);
      } catch {
        break;
      }
      return send(200, CONTENT_TYPES[path.extname(file)], body);
    }
    return send(404, 'text/plain', 'not found');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// --- DevTools protocol over the pipe -----------------------------------------------------------

class Cdp {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.buffer = Buffer.alloc(0);
    this.closedError = null;
    this.onBroken = (error) => this.close(error); // the owner may first look for a better reason
    fromBrowser.on('data', (chunk) => this.onData(chunk));
    fromBrowser.on('close', () => this.onBroken(new Error('the DevTools pipe closed')));
    fromBrowser.on('error', (e) =>
      this.onBroken(new Error(`the DevTools pipe failed: ${e.message}`)),
    );
    toBrowser.on('error', (e) =>
      this.onBroken(new Error(`the DevTools pipe failed: ${e.message}`)),
    );
  }

  onData(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    let end;
    while ((end = this.buffer.indexOf(0)) >= 0) {
      const text = this.buffer.subarray(0, end).toString('utf8');
      this.buffer = this.buffer.subarray(end + 1);
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        continue;
      }
      if (msg.id !== undefined && this.pending.has(msg.id)) {
        const { resolve, reject, method } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error)
          reject(
            new Error(
              `${method}: ${msg.error.message}${msg.error.data ? ` (${msg.error.data})` : ''}`,
            ),
          );
        else resolve(msg.result);
      } else if (msg.method) {
        for (const fn of this.listeners) fn(msg);
      }
    }
  }

  onEvent(fn) {
    this.listeners.push(fn);
  }

  send(method, params = {}, sessionId) {
    if (this.closedError) return Promise.reject(this.closedError);
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.toBrowser.write(`${JSON.stringify(msg)}\0`);
    });
  }

  close(error) {
    if (this.closedError) return;
    this.closedError = error;
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
  }
}

// --- Chromium ----------------------------------------------------------------------------------

function chromiumArgs(profileDir, width, height, extra) {
  const args = [
    '--headless=new',
    '--remote-debugging-pipe',
    `--user-data-dir=${profileDir}`,
    // WebGL without a GPU: ANGLE on SwiftShader, which Chromium only allows when told so.
    '--disable-gpu',
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-extensions',
    '--disable-default-apps',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-quic',
    '--mute-audio',
    `--window-size=${width},${height}`,
  ];
  // Chromium refuses to start its sandbox as root; everyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return [...args, ...extra, 'about:blank'];
}

function launchChromium(binary, args) {
  const child = spawn(binary, args, {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
    detached: true, // own process group, so its helpers can be ended with it
  });
  const stderrTail = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderrTail.push(...text.split('\n').filter((l) => l.trim()));
    if (stderrTail.length > 40) stderrTail.splice(0, stderrTail.length - 40);
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (error) => resolve({ error }));
  });
  const cdp = new Cdp(child.stdio[3], child.stdio[4]);
  const describeExit = (r) => {
    const how = r.error
      ? `could not be started: ${r.error.message}`
      : `exited (code ${r.code}, signal ${r.signal})`;
    const tail = stderrTail.length
      ? `; its last output:\n  ${stderrTail.slice(-12).join('\n  ')}`
      : '';
    return new Error(`Chromium (${binary}) ${how}${tail}`);
  };
  exited.then((r) => cdp.close(describeExit(r)));
  // A broken pipe usually means the browser is going: its exit status says more than EPIPE.
  cdp.onBroken = (error) => {
    withTimeout(exited, 2000).then((r) => cdp.close(r ? describeExit(r) : error));
  };
  return { child, exited, stderrTail, cdp };
}

async function stopChromium(browser) {
  if (!browser) return;
  const { child, exited, cdp } = browser;
  const running = child.pid !== undefined && child.exitCode === null && child.signalCode === null;
  if (running) {
    cdp.send('Browser.close').catch(() => {});
    if (!(await withTimeout(exited, 3000))) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
      await withTimeout(exited, 3000);
    }
  }
  // Helpers left behind by a crashed browser share its process group.
  if (child.pid) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* none left */
    }
  }
  for (const s of [child.stdio[3], child.stdio[4]]) s?.destroy();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's value, or undefined once ms have passed; leaves no timer behind.
function withTimeout(promise, ms) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve) => {
      timer = setTimeout(resolve, ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// --- PNG check ---------------------------------------------------------------------------------

function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (
    bytes.length < 33 ||
    !bytes.subarray(0, 8).equals(signature) ||
    bytes.toString('latin1', 12, 16) !== 'IHDR'
  )
    return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// --- GLB container ---------------------------------------------------------------------------

// The framing of the binary container only (header, chunk lengths), so a cut or foreign file gets
// a plain answer before any browser starts; what is inside is GLTFLoader's business.
function glbContainerProblem(bytes) {
  if (bytes.length < 12) return `the file has ${bytes.length} bytes, less than a GLB header`;
  if (bytes.toString('latin1', 0, 4) !== 'glTF')
    return 'the file does not start with the GLB magic "glTF"';
  const version = bytes.readUInt32LE(4);
  if (version !== 2) return `GLB version ${version}, expected 2`;
  const declared = bytes.readUInt32LE(8);
  if (declared !== bytes.length) {
    return `the header declares ${declared} bytes but the file has ${bytes.length}${declared > bytes.length ? ' (truncated?)' : ''}`;
  }
  let offset = 12;
  for (let index = 0; offset < bytes.length; index++) {
    if (offset + 8 > bytes.length)
      return `chunk ${index} at byte ${offset} has no complete chunk header`;
    const length = bytes.readUInt32LE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    if (index === 0 && type !== 'JSON') return 'the first chunk is not the JSON chunk';
    if (offset + 8 + length > bytes.length)
      return `chunk ${index} (${JSON.stringify(type)}) declares ${length} bytes, past the end of the file`;
    offset += 8 + length;
  }
  return offset === 12 ? 'the file has no JSON chunk' : '';
}

// --- the job -----------------------------------------------------------------------------------

function describeEvent(msg) {
  const p = msg.params;
  if (msg.method === 'Runtime.exceptionThrown') {
    const d = p.exceptionDetails;
    const where = d.url ? ` (${d.url}:${d.lineNumber + 1})` : '';
    return `page exception: ${d.exception?.description || d.text}${where}`;
  }
  if (msg.method === 'Runtime.consoleAPICalled') {
    const text = p.args
      .map((a) => (a.value !== undefined ? String(a.value) : a.description || a.type))
      .join(' ');
    return `console.${p.type}: ${text}`;
  }
  if (msg.method === 'Log.entryAdded') {
    return `browser ${p.entry.level} (${p.entry.source}): ${p.entry.text}${p.entry.url ? ` ${p.entry.url}` : ''}`;
  }
  return msg.method;
}

async function render(opts, state) {
  const glbPath = path.resolve(opts.glb);
  let glbBytes;
  try {
    glbBytes = fs.readFileSync(glbPath);
  } catch (e) {
    throw new UsageError(`cannot read --glb ${glbPath}: ${e.code || e.message}`);
  }
  const outPath = path.resolve(opts.out);
  if (!fs.existsSync(path.dirname(outPath)))
    throw new UsageError(`the folder of --out does not exist: ${path.dirname(outPath)}`);
  const containerProblem = glbContainerProblem(glbBytes);
  if (containerProblem) throw new Error(`${glbPath} is not a valid GLB: ${containerProblem}`);

  const binary = opts.chromium || findOnPath('chromium') || findOnPath('chromium-browser');
  if (!binary)
    throw new Error(
      'Chromium not found: put chromium on PATH, or pass --chromium PATH or set VF_CHROMIUM',
    );

  state.phase = 'starting the http server';
  const pageHtml = fs.readFileSync(path.join(HERE, 'page.html'));
  state.server = await startServer({
    pageHtml,
    glbBytes,
    threeDir: findThree(),
    requests: state.requests,
  });
  const port = state.server.address().port;

  state.phase = 'starting Chromium';
  state.profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vf-preview-'));
  const browser = launchChromium(
    binary,
    chromiumArgs(state.profileDir, opts.width, opts.height, opts.flags),
  );
  state.browser = browser;
  const { cdp } = browser;

  const problems = [];
  const warnings = state.warnings;
  let sessionId;
  cdp.onEvent((msg) => {
    if (msg.sessionId !== sessionId) return;
    if (msg.method === 'Inspector.targetCrashed') {
      // Nothing more will come from the page: end every wait on it now.
      cdp.close(
        new Error(['the page crashed (its renderer process is gone)', ...problems].join('\n')),
      );
      return;
    }
    if (msg.method === 'Runtime.exceptionThrown') problems.push(describeEvent(msg));
    else if (msg.method === 'Runtime.consoleAPICalled') {
      if (msg.params.type === 'error' || msg.params.type === 'assert')
        problems.push(describeEvent(msg));
      else if (msg.params.type === 'warning') warnings.push(describeEvent(msg));
    } else if (msg.method === 'Log.entryAdded') {
      // ANGLE's performance notes (a stall on readPixels) say nothing about the model.
      if (/GL Driver Message \(OpenGL, Performance/.test(msg.params.entry.text)) return;
      if (msg.params.entry.level === 'error') problems.push(describeEvent(msg));
      else if (msg.params.entry.level === 'warning') warnings.push(describeEvent(msg));
    }
  });

  state.phase = 'connecting to Chromium over the DevTools pipe';
  await cdp.send('Browser.getVersion');
  state.phase = 'opening a page';
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  ({ sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true }));
  await cdp.send('Inspector.enable', {}, sessionId);
  await cdp.send('Runtime.enable', {}, sessionId);
  await cdp.send('Log.enable', {}, sessionId);
  await cdp.send('Page.enable', {}, sessionId);

  state.phase = 'loading the page';
  const query = new URLSearchParams({
    w: String(opts.width),
    h: String(opts.height),
    az: String(opts.azimuth),
    el: String(opts.elevation),
  });
  const nav = await cdp.send(
    'Page.navigate',
    { url: `http://127.0.0.1:${port}/?${query}` },
    sessionId,
  );
  if (nav.errorText) throw new Error(`the page did not load: ${nav.errorText}`);

  state.phase = 'waiting for the page to render';
  let result;
  for (;;) {
    const r = await cdp.send(
      'Runtime.evaluate',
      { expression: 'JSON.stringify(window.__previewResult ?? null)', returnByValue: true },
      sessionId,
    );
    result = r.result && typeof r.result.value === 'string' ? JSON.parse(r.result.value) : null;
    if (result || problems.length) break;
    await sleep(100);
  }
  if (problems.length) {
    const pageError = result && !result.ok ? [result.error] : [];
    throw new Error([...pageError, ...problems].join('\n'));
  }
  if (!result.ok) throw new Error(result.error);

  state.phase = 'reading the picture';
  const pic = await cdp.send(
    'Runtime.evaluate',
    { expression: 'window.__previewPng', returnByValue: true },
    sessionId,
  );
  const dataUrl = pic.result?.value;
  const prefix = 'data:image/png;base64,';
  if (typeof dataUrl !== 'string' || !dataUrl.startsWith(prefix))
    throw new Error('the page gave no PNG picture');
  const png = Buffer.from(dataUrl.slice(prefix.length), 'base64');
  const size = pngSize(png);
  if (!size || size.width !== opts.width || size.height !== opts.height) {
    throw new Error(
      `the page's picture is not a ${opts.width}x${opts.height} PNG${size ? ` (it is ${size.width}x${size.height})` : ''}`,
    );
  }

  state.phase = 'writing the PNG';
  if (state.abandoned) throw new Error('abandoned'); // a time-out or signal already answered
  const tmp = `${outPath}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, png);
  fs.renameSync(tmp, outPath);

  return { ok: true, out: outPath, ...result, warnings };
}

async function cleanup(state) {
  await stopChromium(state.browser);
  if (state.server) {
    state.server.closeAllConnections?.();
    await new Promise((resolve) => state.server.close(resolve));
  }
  if (state.profileDir) fs.rmSync(state.profileDir, { recursive: true, force: true });
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`render-glb: ${e.message}\n${USAGE}\n`);
    return EXIT_USAGE;
  }

  const state = { phase: 'starting', requests: [], warnings: [] };
  let timer;
  const timedOut = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const served = state.requests.length
        ? `; requests served: ${state.requests.slice(-6).join(', ')}`
        : '';
      reject(new Error(`time-out after ${opts.timeout} s while ${state.phase}${served}`));
    }, opts.timeout * 1000);
  });
  const interrupted = new Promise((_, reject) => {
    for (const sig of ['SIGINT', 'SIGTERM'])
      process.once(sig, () => reject(new Error(`interrupted by ${sig}`)));
  });

  let code = 0;
  try {
    const summary = await Promise.race([render(opts, state), timedOut, interrupted]);
    for (const w of state.warnings) process.stderr.write(`render-glb: warning: ${w}\n`);
    process.stdout.write(`${JSON.stringify(summary)}\n`);
  } catch (e) {
    state.abandoned = true;
    code = e instanceof UsageError ? EXIT_USAGE : EXIT_FAILED;
    for (const w of state.warnings) process.stderr.write(`render-glb: warning: ${w}\n`);
    process.stderr.write(`render-glb: error: ${e.message}\n`);
  } finally {
    clearTimeout(timer);
    await cleanup(state);
  }
  return code;
}

process.exitCode = await main();
