// End-to-end checks of render-glb.mjs: real Chromium, real three.js, GLB files made by hand.
// Run: node --test Tools/preview/test/   (needs chromium on PATH or VF_CHROMIUM)

import assert from 'node:assert/strict';
import { spawnSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { checkerPng, makeGlb, packGlb, testScene } from '../make-test-glb.mjs';
import { decodePng } from '../png.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TOOL = path.resolve(HERE, '..', 'render-glb.mjs');
const require = createRequire(path.resolve(HERE, '..', '..', '..', 'package.json'));

let work; // files of this run
let tmpdir; // the tool's TMPDIR, where its Chromium profiles go

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vf-preview-test-'));
  tmpdir = path.join(work, 'tmp');
  fs.mkdirSync(tmpdir);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

function write(name, bytes) {
  const file = path.join(work, name);
  fs.writeFileSync(file, bytes);
  return file;
}

function run(args, { timeoutMs = 120_000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [TOOL, ...args], {
      env: { ...process.env, TMPDIR: tmpdir },
    });
    let stdout = '',
      stderr = '';
    child.stdout.on('data', (d) => {
      stdout += d;
    });
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

function shareNotBackground({ width, height, channels: bpp, pixels }, bg) {
  let differing = 0;
  for (let i = 0; i < width * height * bpp; i += bpp) {
    if (
      Math.abs(pixels[i] - bg[0]) > 3 ||
      Math.abs(pixels[i + 1] - bg[1]) > 3 ||
      Math.abs(pixels[i + 2] - bg[2]) > 3
    )
      differing++;
  }
  return differing / (width * height);
}

function profilesLeft() {
  return fs.readdirSync(tmpdir).filter((n) => n.startsWith('vf-preview-'));
}

describe('hand-made test models', () => {
  test('are valid glTF for the Khronos validator', async () => {
    const validator = require('gltf-validator');
    for (const textured of [false, true]) {
      const report = await validator.validateBytes(new Uint8Array(testScene({ textured })));
      assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages));
      assert.equal(report.issues.numWarnings, 0, JSON.stringify(report.issues.messages));
    }
  });
});

describe('rendering', { concurrency: 3 }, () => {
  const cases = [
    { name: 'slab and box', textured: false, width: 800, height: 600, textures: 0 },
    { name: 'textured box', textured: true, width: 640, height: 480, textures: 1 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const glb = write(`${c.name.replace(/ /g, '-')}.glb`, testScene({ textured: c.textured }));
      const out = path.join(work, `${c.name.replace(/ /g, '-')}.png`);
      const r = await run([
        '--glb',
        glb,
        '--out',
        out,
        '--width',
        String(c.width),
        '--height',
        String(c.height),
      ]);
      assert.equal(r.code, 0, r.stderr);
      const lines = r.stdout.trim().split('\n');
      assert.equal(lines.length, 1, r.stdout);
      const summary = JSON.parse(lines[0]);
      assert.equal(summary.ok, true);
      assert.equal(summary.out, out);
      assert.deepEqual(summary.warnings, []);
      assert.equal(summary.meshes, 2);
      assert.equal(summary.primitives, 2);
      assert.equal(summary.triangles, 24);
      assert.equal(summary.materials, 2);
      assert.equal(summary.textures, c.textures);
      assert.ok(
        summary.nonBackgroundShare > 0.05,
        `nonBackgroundShare ${summary.nonBackgroundShare}`,
      );
      assert.ok(
        summary.nonBackgroundShare < 0.95,
        `nonBackgroundShare ${summary.nonBackgroundShare}`,
      );

      const png = decodePng(fs.readFileSync(out));
      assert.equal(png.width, c.width);
      assert.equal(png.height, c.height);
      // The written picture itself shows the model, and agrees with what the page measured.
      const share = shareNotBackground(png, summary.background);
      assert.ok(
        Math.abs(share - summary.nonBackgroundShare) < 0.005,
        `PNG share ${share} vs ${summary.nonBackgroundShare}`,
      );
      const corner = [...png.pixels.subarray(0, 3)];
      assert.deepEqual(corner, summary.background, 'top-left pixel is background');

      const check = spawnSync('pngcheck', [out], { encoding: 'utf8' });
      if (!check.error) assert.equal(check.status, 0, check.stdout + check.stderr);
    });
  }
});

describe('bad models are reported, not rendered', { concurrency: 3 }, () => {
  const scene = testScene();
  const jsonLength = scene.readUInt32LE(12);
  const sceneJson = JSON.parse(scene.toString('utf8', 20, 20 + jsonLength));
  const sceneBin = scene.subarray(20 + jsonLength + 8);
  const overrun = structuredClone(sceneJson);
  overrun.accessors[0].count = 100000;
  const box = { name: 'box', min: [0, 0, 0], max: [1, 1, 1], color: [1, 1, 1, 1] };
  const brokenPng = checkerPng().subarray(0, 40);
  const withUInt32 = (bytes, at, value) => {
    const copy = Buffer.from(bytes);
    copy.writeUInt32LE(value, at);
    return copy;
  };

  const cases = [
    {
      name: 'truncated',
      bytes: scene.subarray(0, 2000),
      error: /not a valid GLB: the header declares \d+ bytes but the file has 2000 \(truncated\?\)/,
    },
    { name: 'empty file', bytes: Buffer.alloc(0), error: /not a valid GLB: the file has 0 bytes/ },
    {
      name: 'JSON glTF, not GLB',
      bytes: Buffer.from('{"asset":{"version":"2.0"}}'),
      error: /does not start with the GLB magic/,
    },
    {
      name: 'chunk past the end',
      bytes: withUInt32(scene, 12, 0x7fffffff),
      error: /not a valid GLB: chunk 0 \("JSON"\) declares 2147483647 bytes, past the end/,
    },
    {
      name: 'JSON chunk not JSON',
      bytes: packGlb('{"asset": {"version": "2.0"', null),
      error: /GLTFLoader failed: .*JSON/,
    },
    {
      name: 'accessor past its buffer view',
      bytes: packGlb(overrun, sceneBin),
      error: /GLTFLoader failed/,
    },
    {
      name: 'texture not decodable',
      bytes: makeGlb([{ ...box, texture: brokenPng }]),
      error: /console\.error: THREE\.GLTFLoader: Couldn't load texture/,
    },
    {
      name: 'no scene',
      bytes: packGlb({ asset: { version: '2.0' } }, null),
      error: /the model has no scene to show/,
    },
    {
      name: 'no geometry',
      bytes: packGlb(
        {
          asset: { version: '2.0' },
          scene: 0,
          scenes: [{ nodes: [0] }],
          nodes: [{ name: 'empty' }],
        },
        null,
      ),
      error: /no geometry to frame/,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const stem = c.name.replace(/[^a-z]+/gi, '-');
      const glb = write(`bad-${stem}.glb`, c.bytes);
      const out = path.join(work, `bad-${stem}.png`);
      const r = await run(['--glb', glb, '--out', out]);
      assert.equal(r.code, 1, `exit code; stderr: ${r.stderr}`);
      assert.equal(r.stdout, '');
      assert.match(r.stderr, /render-glb: error: /);
      assert.match(r.stderr, c.error);
      assert.equal(fs.existsSync(out), false, 'no picture written');
    });
  }
});

describe('environment faults', { concurrency: 3 }, () => {
  let glb;
  before(() => {
    glb = write('env.glb', testScene());
  });

  function fakeBrowser(name, body) {
    const file = path.join(work, name);
    fs.writeFileSync(
      file,
      `#!/bin/sh\necho "$$" > "${file}.pid"\nprintf '%s\\n' "$@" > "${file}.args"\n${body}\n`,
    );
    fs.chmodSync(file, 0o755);
    return file;
  }

  test('WebGL unavailable', async () => {
    const r = await run([
      '--glb',
      glb,
      '--out',
      path.join(work, 'nowebgl.png'),
      '--chromium-flag=--disable-webgl',
    ]);
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stderr, /render-glb: error: WebGL unavailable/);
  });

  test('a browser that never answers hits the time-out and is ended', async () => {
    const fake = fakeBrowser('silent-browser', 'exec sleep 120');
    const r = await run([
      '--glb',
      glb,
      '--out',
      path.join(work, 'silent.png'),
      '--chromium',
      fake,
      '--timeout',
      '2',
    ]);
    assert.equal(r.code, 1, r.stderr);
    assert.match(
      r.stderr,
      /render-glb: error: time-out after 2 s while connecting to Chromium over the DevTools pipe/,
    );
    const pid = Number(fs.readFileSync(`${fake}.pid`, 'utf8'));
    assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the browser process is gone');
    const args = fs.readFileSync(`${fake}.args`, 'utf8').split('\n');
    for (const flag of [
      '--headless=new',
      '--remote-debugging-pipe',
      '--enable-unsafe-swiftshader',
      '--disable-quic',
    ])
      assert.ok(args.includes(flag), flag);
    assert.equal(
      args.includes('--no-sandbox'),
      process.getuid() === 0,
      '--no-sandbox only as root',
    );
    const profile = args
      .find((a) => a.startsWith('--user-data-dir='))
      ?.slice('--user-data-dir='.length);
    assert.ok(profile && profile.startsWith(tmpdir), `profile ${profile} under TMPDIR`);
    assert.equal(fs.existsSync(profile), false, 'profile removed');
  });

  test('a browser that exits at once', async () => {
    const fake = fakeBrowser('failing-browser', 'echo "cannot open display" >&2\nexit 3');
    const r = await run([
      '--glb',
      glb,
      '--out',
      path.join(work, 'failing.png'),
      '--chromium',
      fake,
    ]);
    assert.equal(r.code, 1, r.stderr);
    assert.match(
      r.stderr,
      /Chromium \(.*failing-browser\) exited \(code 3, signal null\); its last output:\n\s+cannot open display/,
    );
  });

  test('a browser path that does not exist', async () => {
    const r = await run([
      '--glb',
      glb,
      '--out',
      path.join(work, 'missing.png'),
      '--chromium',
      path.join(work, 'no-such-browser'),
    ]);
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stderr, /could not be started: spawn .*no-such-browser ENOENT/);
  });
});

describe('arguments', () => {
  const cases = [
    { args: [], error: /--glb is required/ },
    { args: ['--glb', 'x.glb'], error: /--out is required/ },
    {
      args: ['--glb', '/no/such/model.glb', '--out', 'x.png'],
      error: /cannot read --glb \/no\/such\/model\.glb: ENOENT/,
    },
    {
      args: ['--glb', TOOL, '--out', '/no/such/dir/x.png'],
      error: /the folder of --out does not exist/,
    },
    {
      args: ['--glb', TOOL, '--out', 'x.png', '--width', '0'],
      error: /--width must be an integer from 1 to 8192/,
    },
    {
      args: ['--glb', TOOL, '--out', 'x.png', '--timeout', 'soon'],
      error: /--timeout must be a positive number/,
    },
    {
      args: ['--glb', TOOL, '--out', 'x.png', '--elevation', '90'],
      error: /--elevation must be a number of degrees within \+-89/,
    },
    {
      args: ['--glb', TOOL, '--out', 'x.png', '--azimuth', 'north'],
      error: /--azimuth must be a number of degrees within \+-360/,
    },
    {
      args: ['--glb', TOOL, '--out', 'x.png', '--frobnicate'],
      error: /unknown argument "--frobnicate"/,
    },
  ];
  for (const c of cases) {
    test(c.args.join(' ') || '(none)', async () => {
      const r = await run(c.args);
      assert.equal(r.code, 2, r.stderr);
      assert.match(r.stderr, c.error);
    });
  }
});

describe('clean-up', () => {
  test('no Chromium profile is left behind', () => {
    assert.deepEqual(profilesLeft(), []);
  });
});

// The light comes from where vfsim's 3D window has it: east-south-east and high. Seen from the
// north-east a cube's east face (on the left) is lit and its north face (on the right) is in the
// shade; seen from the north-west both faces the camera sees are in the shade.
test('the preview is lit from the side vfsim lights its 3D window from', async () => {
  const glb = write(
    'cube.glb',
    makeGlb([{ name: 'cube', min: [-1, 0, -1], max: [1, 2, 1], color: [0.8, 0.8, 0.8, 1] }]),
  );
  // The mean brightness of the cube's sides in the left and the right quarter of its silhouette.
  const sides = async (azimuth) => {
    const out = path.join(work, `cube-${azimuth}.png`);
    const r = await run([
      '--glb',
      glb,
      '--out',
      out,
      '--azimuth',
      String(azimuth),
      '--elevation',
      '10',
    ]);
    assert.equal(r.code, 0, r.stderr);
    const { background } = JSON.parse(r.stdout);
    const png = decodePng(fs.readFileSync(out));
    const at = (x, y) =>
      png.pixels.subarray(
        (y * png.width + x) * png.channels,
        (y * png.width + x) * png.channels + 3,
      );
    let x0 = png.width,
      x1 = -1,
      y0 = png.height,
      y1 = -1;
    for (let y = 0; y < png.height; y++)
      for (let x = 0; x < png.width; x++)
        if (at(x, y).some((c, k) => Math.abs(c - background[k]) > 3))
          ((x0 = Math.min(x0, x)),
            (x1 = Math.max(x1, x)),
            (y0 = Math.min(y0, y)),
            (y1 = Math.max(y1, y)));
    const mean = (from, to) => {
      let sum = 0,
        n = 0;
      for (let y = Math.round(y0 + 0.6 * (y1 - y0)); y < y0 + 0.9 * (y1 - y0); y++)
        for (let x = Math.round(x0 + from * (x1 - x0)); x < x0 + to * (x1 - x0); x++, n++)
          sum += at(x, y)[1];
      return sum / n;
    };
    return { left: mean(0.1, 0.35), right: mean(0.65, 0.9) };
  };
  const ne = await sides(135),
    nw = await sides(-135);
  assert.ok(
    ne.left > ne.right + 20,
    `from the north-east: east face ${ne.left}, north face ${ne.right}`,
  );
  assert.ok(
    Math.abs(nw.left - nw.right) < 10,
    `from the north-west: north face ${nw.left}, west face ${nw.right}`,
  );
});
