// Faults around the window, the real binary under Xvfb: killed at any point of a two-pass
// conversion, and its local-file server under hostile neighbours.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { appBinary, inPage, makeClip, openApp, startDriver, tempDir, waitForPage } from '../support/window_harness.mjs';
import {
  REQUEST_TIMEOUT_MS,
  ffmpegBinary,
  ffprobeBinary,
  hangingTool,
  isLive,
  liveProcessesWith,
  openDescriptors,
  processState,
  rawRequest,
  residentBytes,
  sleep,
  until,
  waitForFile,
  withTools,
} from '../support/fault_tools.mjs';

// The window process started from this binary path (WebKitWebDriver starts it).
async function windowPid(binary) {
  const found = await until(() => liveProcessesWith(binary).find((p) => p.cmdline.startsWith(`${binary} `)), 30000);
  assert.ok(found, `no window process for ${binary}`);
  return found.pid;
}

// Starts a two-pass conversion in the page and keeps its events in window.__events.
async function startTwoPass(session, input, output) {
  const answer = await inPage(session, `
    window.__events = [];
    for (const name of ['conversion://log', 'conversion://progress', 'conversion://done', 'conversion://error'])
      await window.shell.listen(name, (e) => window.__events.push(e));
    await window.shell.invoke('start_conversion', { request: {
      input_path: args[0], output_path: args[1], container: 'mkv', hw: 'none', vcodec: 'h264', acodec: 'aac',
      video_bitrate_kbps: 800, audio_bitrate_kbps: null, rate_control: 'vbr', pass_count: 2, framerate: null,
      trim_start_seconds: null, trim_end_seconds: null } });
    return true;`, input, output);
  assert.equal(answer.error, undefined, answer.error);
}

const pageEvents = (session) => session.executeScript('return window.__events;');

describe('the window under faults', { timeout: 900000 }, () => {
  let work;
  let clip;

  before(async () => {
    work = tempDir('mavrix-fault-window-');
    clip = await makeClip(path.join(work.dir, 'long clip.mp4'), 30, '640x480');
  });
  after(() => work.remove());

  describe('SIGKILL during a two-pass conversion leaves no ffmpeg', () => {
    const cases = [
      {
        name: 'during pass 1',
        ready: (events) => events.some((e) => e.event === 'conversion://progress' && e.payload.percent > 0 && e.payload.percent < 50),
      },
      {
        name: 'during pass 2',
        ready: (events) => events.some((e) => e.payload === 'Pass 2/2') &&
          events.some((e) => e.event === 'conversion://progress' && e.payload.percent > 50 && e.payload.percent < 100),
      },
      // Held still by a stand-in ffmpeg that lets the real one do pass 1 and then stops the
      // window: pass 1 has ended, pass 2 has not begun.
      { name: 'between the passes', between: true },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const dir = path.join(work.dir, c.name.replaceAll(' ', '-'));
        mkdirSync(dir);
        const calls = path.join(dir, 'calls');
        const marker = path.join(dir, 'pass-1-ended');
        const binary = withTools(dir, appBinary, {
          ffmpeg: c.between
            ? `echo "$*" >> '${calls}'\n` +
              `case " $* " in\n  *" -pass 1 "*) '${ffmpegBinary}' "$@"; status=$?\n` +
              `    echo ended > '${marker}'; kill -STOP $PPID; exit $status ;;\nesac\n` +
              `exec '${ffmpegBinary}' "$@"`
            : 'real',
        });
        const input = path.join(dir, 'input.mp4');
        writeFileSync(input, readFileSync(clip));
        const driver = await startDriver();
        try {
          const session = await openApp(driver, { binary });
          await waitForPage(session, 60000);
          const pid = await windowPid(binary);
          await startTwoPass(session, input, path.join(dir, 'out.mkv'));
          if (c.between) {
            assert.ok(await waitForFile(marker, 120000), 'pass 1 never ended');
            assert.ok(await until(() => processState(pid) === 'T', 10000), 'the stand-in stopped the window');
          } else {
            assert.ok(await until(async () => c.ready(await pageEvents(session)), 120000), `${c.name} never reached`);
            assert.ok(liveProcessesWith(input).length > 0, 'ffmpeg is running');
          }
          process.kill(pid, 'SIGKILL');
          const left = await until(() => liveProcessesWith(input).length === 0, 1000);
          assert.ok(left, `still running 1 s after the kill: ${JSON.stringify(liveProcessesWith(input))}`);
          if (c.between) assert.ok(!readFileSync(calls, 'utf8').includes('-pass 2'), 'pass 2 never started');
        } finally {
          await driver.stop();
        }
      });
    }
  });

  // A command waiting on a tool that never answers (the real ffprobe answers -version, so
  // the start-up is not held): closing the window ends the process at once, the tool with it.
  describe('closing the window while a command waits on its tool', () => {
    const commands = {
      probe_media: (input) => `window.shell.invoke('probe_media', { inputPath: ${JSON.stringify(input)} });`,
      'start_conversion (pre-flight)': (input, output) => `window.shell.invoke('start_conversion', { request: {
        input_path: ${JSON.stringify(input)}, output_path: ${JSON.stringify(output)}, container: 'mkv', hw: 'none',
        vcodec: 'h264', acodec: 'aac' } });`,
    };
    for (const [name, invoke] of Object.entries(commands)) {
      it(name, async (t) => {
        const dir = path.join(work.dir, `quit-${name.replace(/\W+/g, '-')}`);
        mkdirSync(dir);
        const pids = path.join(dir, 'pids');
        const binary = withTools(dir, appBinary, {
          ffprobe: `case "$1" in -version) exec '${ffprobeBinary}' "$@" ;; esac\n${hangingTool(pids)}`,
        });
        const driver = await startDriver();
        try {
          const session = await openApp(driver, { binary });
          await waitForPage(session, 60000);
          const pid = await windowPid(binary);
          await session.executeScript(invoke(clip, path.join(dir, 'out.mkv')));
          assert.ok(await waitForFile(pids), 'ffprobe never started');
          const tool = Number(readFileSync(pids, 'utf8').trim().split('\n').pop());
          const closing = Date.now();
          await session.close().catch(() => {});
          const ended = await until(() => !isLive(pid) && !isLive(tool), 5000);
          t.diagnostic(`window and ffprobe gone after ${Date.now() - closing} ms`);
          assert.ok(!isLive(pid), 'the window process ended');
          assert.ok(ended, 'ffprobe ended with it');
        } finally {
          await driver.stop();
        }
      });
    }
  });

  describe('the local-file server', () => {
    let driver;
    let session;
    let pid;
    let port;
    let granted;
    let grantedUrl;
    let host;

    before(async () => {
      // The file named on the command line is granted, as a file opened with the app.
      granted = path.join(work.dir, 'granted clip.mp4');
      writeFileSync(granted, readFileSync(clip));
      driver = await startDriver();
      session = await openApp(driver, { args: [granted] });
      await waitForPage(session, 60000);
      pid = await windowPid(appBinary);
      grantedUrl = new URL(await session.executeScript('return window.shell.fileUrl(arguments[0]);', granted));
      port = Number(grantedUrl.port);
      host = `127.0.0.1:${port}`;
      assert.equal((await fetch(grantedUrl)).status, 200);
    });
    after(async () => {
      if (session) await session.quit().catch(() => {});
      if (driver) await driver.stop();
    });

    // The page still answers and still plays the granted file in a video element.
    async function pageAndPreviewWork() {
      const answer = await inPage(session, `
        const info = await window.shell.invoke('ffmpeg_info', {});
        const video = document.createElement('video');
        video.muted = true;
        const loaded = new Promise((resolve, reject) => {
          video.addEventListener('loadedmetadata', resolve, { once: true });
          video.addEventListener('error', () => reject('media error ' + (video.error && video.error.code)), { once: true });
        });
        video.src = window.shell.fileUrl(args[0]);
        await loaded;
        return { available: info.available, duration: video.duration };`, granted);
      assert.equal(answer.error, undefined, answer.error);
      assert.equal(answer.value.available, true);
      assert.ok(Math.abs(answer.value.duration - 30) < 1, `duration ${answer.value.duration}`);
    }

    it('a 100 MiB POST without a token: refused on its head, the window grows by less than 5 MiB', async (t) => {
      const before = residentBytes(pid);
      const size = 100 * 1024 * 1024;
      const r = await rawRequest(port, `POST /upload HTTP/1.1\r\nHost: ${host}\r\nContent-Length: ${size}\r\n\r\n`, {
        body: size,
      });
      // The answer has come and the connection is closed: whatever the server read is in it now.
      const growth = residentBytes(pid) - before;
      t.diagnostic(`answer ${r.status}, ${r.written} bytes taken before the close, window grew by ${growth} bytes`);
      assert.ok(r.closed, 'the server closed the connection');
      assert.equal(r.status, 405, r.received.slice(0, 200));
      assert.ok(r.written < size, `all ${r.written} bytes were taken`);
      assert.ok(growth < 5 * 1024 * 1024, `the window grew by ${growth} bytes`);
    });

    it('500 idle connections: all closed after the timeout, the page and the preview still served', async (t) => {
      const before = openDescriptors(pid);
      const sockets = [];
      const closed = [];
      for (let i = 0; i < 500; i++) {
        const socket = connect(port, '127.0.0.1');
        socket.on('error', () => {});
        const done = new Promise((resolve) => socket.once('close', resolve));
        closed.push(done);
        sockets.push(socket);
      }
      await Promise.all(sockets.map((s) => new Promise((resolve) => (s.connecting ? s.once('connect', resolve) : resolve()))));
      const during = openDescriptors(pid);
      assert.ok(during - before < 64, `the window holds ${during - before} more descriptors`);
      const started = Date.now();
      const all = await Promise.race([Promise.all(closed).then(() => true), sleep(REQUEST_TIMEOUT_MS + 30000).then(() => false)]);
      for (const s of sockets) s.destroy();
      t.diagnostic(`${during - before} more descriptors held during the flood; all closed after ${Date.now() - started} ms`);
      assert.ok(all, 'every idle connection was closed');
      assert.ok(Date.now() - started < REQUEST_TIMEOUT_MS + 30000);
      await pageAndPreviewWork();
    });

    it('a flood of connections beside range requests: every request that was sent is answered', async (t) => {
      const size = statSync(granted).size;
      const flood = [];
      const closed = [];
      const openMore = (n) => {
        for (let i = 0; i < n; i++) {
          const socket = connect(port, '127.0.0.1');
          socket.on('error', () => {});
          closed.push(new Promise((resolve) => socket.once('close', resolve)));
          flood.push(socket);
        }
      };
      openMore(200);
      const answers = [];
      for (let round = 0; round < 10; round++) {
        const from = round * 1000;
        const asked = fetch(grantedUrl, { headers: { Range: `bytes=${from}-${from + 999}` } }).then(
          async (response) => ({ status: response.status, retry: response.headers.get('retry-after'), length: (await response.arrayBuffer()).byteLength }),
          (error) => ({ error: String(error.cause ?? error) }));
        openMore(30);
        answers.push(await asked);
      }
      for (const socket of flood) socket.destroy();
      await Promise.all(closed);
      t.diagnostic(`answers: ${JSON.stringify(answers.map((a) => a.error ?? a.status))}`);
      for (const answer of answers) {
        assert.equal(answer.error, undefined, 'a request was reset');
        if (answer.status === 503) assert.equal(answer.retry, '1');
        else assert.deepEqual([answer.status, answer.length], [206, Math.min(1000, size)]);
      }
      await pageAndPreviewWork();
    });

    it('a wrong Host is refused and closed', async () => {
      const r = await rawRequest(port, `GET ${grantedUrl.pathname} HTTP/1.1\r\nHost: attacker.example:${port}\r\n\r\n`);
      assert.equal(r.status, 421, r.received);
      assert.ok(r.closed);
      assert.ok(!r.received.includes('ftyp'), 'no file bytes');
    });

    it('a range past the end is answered 416', async () => {
      const size = statSync(granted).size;
      const response = await fetch(grantedUrl, { headers: { Range: `bytes=${size}-` } });
      assert.equal(response.status, 416);
      assert.equal(response.headers.get('content-range'), `bytes */${size}`);
    });

    it('a granted file replaced by a pipe is refused at once, and the window goes on', async (t) => {
      rmSync(granted);
      execFileSync('mkfifo', [granted]);
      const started = Date.now();
      const response = await fetch(grantedUrl, { signal: AbortSignal.timeout(10000) });
      assert.equal(response.status, 404);
      t.diagnostic(`answered ${response.status} after ${Date.now() - started} ms`);
      assert.ok(Date.now() - started < 2000, `${Date.now() - started} ms`);
      const answer = await inPage(session, `return (await window.shell.invoke('ffmpeg_info', {})).available;`);
      assert.deepEqual(answer, { value: true });
    });
  });
});
