// The installed tree: `cmake --install` into a fresh prefix, then the installed programs run
// with no ffmpeg on PATH and take the tools from their resource folder; a video named on the
// window's command line opens as if it had been dropped on the window.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { accessSync, constants, mkdirSync, readFileSync, realpathSync, renameSync, statSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { appBinary, inPage, makeClip, newUserDirs, tempDir, until, useWindow } from '../support/window_harness.mjs';

const run = promisify(execFile);
const APP_ID = 'com.mavrix.VideoConverter';
const TOOLS_MISSING =
  "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg automaticamente.";

// The build tree the harness runs (build/default unless MAVRIX_APP points elsewhere), and the
// library folder it was configured with.
const buildDir = path.dirname(path.dirname(appBinary));
function installLibdir() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return cache.match(/^CMAKE_INSTALL_LIBDIR:PATH=(.*)$/m)?.[1] ?? 'lib';
}

describe('the installed application', { timeout: 240000 }, () => {
  let work;
  let prefix;
  let resources;
  let clip;
  let noTools; // a PATH with nothing on it
  let cli;

  // Runs the installed mavrix-cli with nothing on PATH and user folders of its own:
  // { code, stdout, stderr }.
  async function installedCli(...args) {
    const dirs = newUserDirs();
    try {
      const { stdout, stderr } = await run(cli, args, { env: { PATH: noTools, HOME: work.dir, ...dirs.env } });
      return { code: 0, stdout, stderr };
    } catch (error) {
      if (typeof error.code !== 'number') throw error;
      return { code: error.code, stdout: error.stdout, stderr: error.stderr };
    } finally {
      dirs.remove();
    }
  }

  before(async () => {
    work = tempDir('mavrix-installed-');
    prefix = path.join(work.dir, 'prefix');
    await run('cmake', ['--install', buildDir, '--prefix', prefix]);
    resources = path.join(prefix, installLibdir(), 'mavrix-video-converter');
    cli = path.join(prefix, 'bin/mavrix-cli');
    noTools = path.join(work.dir, 'empty-path');
    mkdirSync(noTools);
    clip = await makeClip(path.join(work.dir, 'aperto da riga di comando è.mp4'), 3);
  });

  after(() => {
    if (work) work.remove();
  });

  it('holds the programs, the tools in the resource folder, the desktop entry, the metainfo and the icons', () => {
    const expected = [
      'bin/mavrix-video-converter',
      'bin/mavrix-cli',
      `share/applications/${APP_ID}.desktop`,
      `share/metainfo/${APP_ID}.metainfo.xml`,
      ...['32x32', '128x128', '256x256'].map((size) => `share/icons/hicolor/${size}/apps/${APP_ID}.png`),
    ];
    for (const file of expected) assert.ok(statSync(path.join(prefix, file)).isFile(), file);
    for (const tool of ['ffmpeg', 'ffprobe']) {
      // A link to the system's program (or a copy): what it leads to is an executable file.
      const target = realpathSync(path.join(resources, 'ffmpeg', tool));
      assert.ok(statSync(target).isFile(), target);
      accessSync(target, constants.X_OK);
    }
    // The icon of each size has that many pixels (PNG header: width and height at 16 and 20).
    for (const [size, pixels] of [['32x32', 32], ['128x128', 128], ['256x256', 256]]) {
      const png = readFileSync(path.join(prefix, `share/icons/hicolor/${size}/apps/${APP_ID}.png`));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [pixels, pixels], size);
    }
  });

  it('mavrix-cli answers from the resource folder with nothing on PATH, and fails without it', async () => {
    const info = await installedCli('ffmpeg_info');
    assert.equal(info.code, 0, info.stderr);
    const report = JSON.parse(info.stdout);
    assert.equal(report.available, true);
    assert.match(report.version, /\S/);
    assert.ok(report.encoders.includes('libx264'));

    const probe = await installedCli('probe_media', JSON.stringify({ inputPath: clip }));
    assert.equal(probe.code, 0, probe.stderr);
    assert.ok(Math.abs(JSON.parse(probe.stdout).duration_seconds - 3) < 0.1, probe.stdout);

    // The same programs without the resource folder's tools: nothing else is looked at.
    const away = path.join(work.dir, 'tools-away');
    renameSync(path.join(resources, 'ffmpeg'), away);
    try {
      const bare = await installedCli('ffmpeg_info');
      assert.equal(bare.code, 0, bare.stderr);
      assert.equal(JSON.parse(bare.stdout).available, false);
      const failed = await installedCli('probe_media', JSON.stringify({ inputPath: clip }));
      assert.deepEqual([failed.code, failed.stderr.trim()], [1, TOOLS_MISSING]);
    } finally {
      renameSync(away, path.join(resources, 'ffmpeg'));
    }
  });

  describe('the window started with a clip on its command line', () => {
    let driverOnly;
    // A relative path, taken against the folder the application starts in (the driver's).
    const relative = () => path.relative(process.cwd(), clip);
    // WebKitWebDriver is the one program on PATH; the application inherits that PATH.
    const win = useWindow({ before, after }, {
      env: () => ({ PATH: driverOnly }),
      binary: () => path.join(prefix, 'bin/mavrix-video-converter'),
      args: () => [relative()],
      setUp: async (own) => {
        driverOnly = path.join(own.work, 'driver-path');
        mkdirSync(driverOnly);
        const { stdout } = await run('sh', ['-c', 'command -v WebKitWebDriver']);
        symlinkSync(stdout.trim(), path.join(driverOnly, 'WebKitWebDriver'));
        assert.ok(!path.isAbsolute(relative()));
      },
    });
    const { value, text } = win;

    it('shows the file in the input field, probed, with the output name proposed', async () => {
      await until('the input path', async () => (await value('input-path')) === clip);
      const probed = await until('the probe', async () =>
        (await text('log-shell')).split('\n').find((line) => line.startsWith('[ui] probe_media: durata=')));
      assert.match(probed, /^\[ui\] probe_media: durata=0:03 /);
      assert.equal(await text('trim-end-label'), '0:03');
      assert.equal(await value('output-path'), clip.replace(/\.mp4$/, '_MavrixConverted.mp4'));
      assert.ok((await text('log-shell')).includes(`[ui] File selezionato: ${clip}`));
    });

    it('answers ffmpeg_info from the resource folder, and serves the file as a dropped one', async () => {
      const info = await inPage(win.session, `return await window.shell.invoke('ffmpeg_info', {});`);
      assert.equal(info.value?.available, true, JSON.stringify(info));
      assert.equal(await text('chip-ffmpeg'), `FFmpeg: ${info.value.version}`);
      const served = await inPage(win.session, `
        const response = await fetch(window.shell.fileUrl(args[0]), { headers: { Range: 'bytes=0-7' } });
        return [response.status, [...new Uint8Array(await response.arrayBuffer())].slice(4, 8)];`, clip);
      assert.deepEqual(served.value, [206, [...Buffer.from('ftyp')]], JSON.stringify(served));
    });
  });
});
