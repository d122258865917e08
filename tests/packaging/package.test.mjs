// The Debian package: built by CPack from the install rules, it holds the programs, the
// tools' links in the resource folder, the desktop entry, the metainfo and the icons, depends
// on what the window and the tools need, and its desktop entry and metainfo validate.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.MAVRIX_APP
  ? path.resolve(path.dirname(process.env.MAVRIX_APP), '..')
  : path.join(repoRoot, 'build/default');
const APP_ID = 'com.mavrix.VideoConverter';

// Runs a program; { code, out } with standard output and error together.
async function outcome(program, args) {
  try {
    const { stdout, stderr } = await run(program, args);
    return { code: 0, out: stdout + stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { code: error.code, out: error.stdout + error.stderr };
  }
}

// "Key=value" lines of the desktop entry's main group.
function desktopEntry(text) {
  const entry = {};
  for (const line of text.split('\n')) {
    const match = line.match(/^([A-Za-z]+)=(.*)$/);
    if (match) entry[match[1]] = match[2];
  }
  return entry;
}

// The media type the system gives a file name ending in .ext (highest glob weight).
function systemMediaType(ext) {
  let best = null;
  for (const line of readFileSync('/usr/share/mime/globs2', 'utf8').split('\n')) {
    const [weight, type, glob] = line.split(':');
    if (glob === `*.${ext}` && (!best || Number(weight) > best.weight)) best = { weight: Number(weight), type };
  }
  return best?.type;
}

describe('the Debian package', { timeout: 300000 }, () => {
  let work;
  let deb;
  let unpacked;
  let libdir;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'mavrix-deb-'));
    await run('cpack', ['--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', work]);
    const debs = readdirSync(work).filter((name) => name.endsWith('.deb'));
    assert.equal(debs.length, 1, debs.join(' '));
    deb = path.join(work, debs[0]);
    unpacked = path.join(work, 'root');
    await run('dpkg-deb', ['-x', deb, unpacked]);
    const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    libdir = cache.match(/^CMAKE_INSTALL_LIBDIR:PATH=(.*)$/m)?.[1] ?? 'lib';
  });

  after(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('lists the programs, the tools, the desktop entry, the metainfo and the icons', async () => {
    const { stdout } = await run('dpkg-deb', ['--contents', deb]);
    // "perms owner size date time ./path [-> target]"
    const entries = new Map();
    for (const line of stdout.trim().split('\n')) {
      const match = line.match(/^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\.(\/\S.*?)(?: -> (.*))?$/);
      assert.ok(match, line);
      if (!match[1].startsWith('d')) entries.set(match[2], { kind: match[1][0], target: match[3] });
    }
    const resources = `/usr/${libdir}/mavrix-video-converter/ffmpeg`;
    assert.deepEqual(Object.fromEntries(entries), {
      '/usr/bin/mavrix-cli': { kind: '-', target: undefined },
      '/usr/bin/mavrix-video-converter': { kind: '-', target: undefined },
      [`${resources}/ffmpeg`]: { kind: 'l', target: '/usr/bin/ffmpeg' },
      [`${resources}/ffprobe`]: { kind: 'l', target: '/usr/bin/ffprobe' },
      [`/usr/share/applications/${APP_ID}.desktop`]: { kind: '-', target: undefined },
      [`/usr/share/metainfo/${APP_ID}.metainfo.xml`]: { kind: '-', target: undefined },
      [`/usr/share/icons/hicolor/32x32/apps/${APP_ID}.png`]: { kind: '-', target: undefined },
      [`/usr/share/icons/hicolor/128x128/apps/${APP_ID}.png`]: { kind: '-', target: undefined },
      [`/usr/share/icons/hicolor/256x256/apps/${APP_ID}.png`]: { kind: '-', target: undefined },
    });
  });

  it('depends on the ffmpeg package, GTK, WebKitGTK and the GStreamer plug-ins of the preview', async () => {
    const { stdout } = await run('dpkg-deb', ['--field', deb, 'Package', 'Version', 'Architecture', 'Depends']);
    const fields = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split(/: (.*)/s).slice(0, 2)));
    assert.equal(fields.Package, 'mavrix-video-converter');
    const { stdout: arch } = await run('dpkg', ['--print-architecture']);
    assert.equal(fields.Architecture, arch.trim());
    const depends = new Set(fields.Depends.split(',').map((item) => item.trim().split(/[ (]/)[0]));
    for (const name of ['ffmpeg', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'gstreamer1.0-plugins-base',
      'gstreamer1.0-plugins-good', 'gstreamer1.0-libav']) {
      assert.ok(depends.has(name), `${name} missing from ${fields.Depends}`);
    }
    // The metainfo's newest release is the package's version.
    const metainfo = readFileSync(path.join(unpacked, `usr/share/metainfo/${APP_ID}.metainfo.xml`), 'utf8');
    assert.equal(metainfo.match(/<release version="([^"]+)"/)?.[1], fields.Version);
  });

  it('has a desktop entry and a metainfo file that validate', async () => {
    const desktop = await outcome('desktop-file-validate', [path.join(unpacked, `usr/share/applications/${APP_ID}.desktop`)]);
    assert.deepEqual(desktop, { code: 0, out: '' });
    const metainfo = await outcome('appstreamcli', ['validate', '--no-net',
      path.join(unpacked, `usr/share/metainfo/${APP_ID}.metainfo.xml`)]);
    assert.equal(metainfo.code, 0, metainfo.out);
    assert.match(metainfo.out, /Validation was successful/);
  });

  it('opens a file named on the command line and every type the open dialog offers', () => {
    const entry = desktopEntry(readFileSync(path.join(unpacked, `usr/share/applications/${APP_ID}.desktop`), 'utf8'));
    assert.equal(entry.Exec, 'mavrix-video-converter %f');
    assert.equal(entry.Icon, APP_ID);
    assert.equal(entry.Name, 'Mavrix Video Converter');
    const types = new Set(entry.MimeType.split(';').filter(Boolean));
    // The open dialog's filters live with the input's handling in the page script.
    const page = readFileSync(path.join(repoRoot, 'src/controller/input/input.js'), 'utf8');
    const extensions = JSON.parse(`[${page.match(/name: "Video", extensions: \[([^\]]*)\]/)[1]}]`);
    assert.ok(extensions.length >= 7, extensions.join(' '));
    for (const ext of extensions) {
      const type = systemMediaType(ext);
      assert.ok(type && types.has(type), `.${ext} is ${type}, not in ${entry.MimeType}`);
    }
  });
});
