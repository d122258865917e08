// One queue, several processes, the real binaries: the window and mavrix-cli both asked to run
// the same queue file at once convert each item once, and a mavrix-cli that reads the queue
// while the window converts leaves the window's claim (and the file) alone.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { inPage, makeClip, openApp, startDriver, tempDir, waitForPage } from '../support/window_harness.mjs';
import { appBinary, cliBinary, ffmpegBinary, newUserDirs, startCli, until, withTools } from '../support/fault_tools.mjs';

const request = (input, output) => ({
  input_path: input, output_path: output, container: 'mkv', hw: 'none', vcodec: 'h264', acodec: 'aac',
});

describe('one queue, two processes', { timeout: 300000 }, () => {
  let work;
  let userDirs;
  let driver;
  let session;

  before(() => {
    work = tempDir('mavrix-fault-queue-');
    userDirs = newUserDirs();
  });
  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    userDirs?.remove();
    work?.remove();
  });

  it('each item is converted once, and reading the queue during a run changes nothing', async () => {
    const calls = path.join(work.dir, 'calls');
    const gate = path.join(work.dir, 'gate');
    // Every conversion pass (the runs with -progress) is noted with its output; the first item's
    // pass waits for the gate, so the test can look at the queue while it runs.
    const ffmpeg = `case " $* " in *" -progress "*) echo "$*" >> '${calls}' ;; esac\n` +
      `case "$*" in *uno.mkv*) while [ ! -e '${gate}' ]; do sleep 0.05; done ;; esac\n` +
      `exec '${ffmpegBinary}' "$@"`;
    const windowBinary = withTools(path.join(work.dir, 'window'), appBinary, { ffmpeg });
    mkdirSync(path.join(work.dir, 'cli'));
    const cli = withTools(path.join(work.dir, 'cli'), cliBinary, { ffmpeg });
    const clip = await makeClip(path.join(work.dir, 'clip.mp4'), 1, '64x64');
    const names = ['uno', 'due', 'tre'];
    const added = startCli(cli, 'queue_add', { requests: names.map((n) => request(clip, path.join(work.dir, `${n}.mkv`))) }, { userDirs });
    assert.equal((await added.exited).code, 0, added.stderr);
    const list = async () => {
      const run = startCli(cli, 'queue_list', undefined, { userDirs });
      const { code } = await run.exited;
      assert.equal(code, 0, run.stderr);
      return JSON.parse(run.stdout);
    };

    driver = await startDriver({ userDirs });
    session = await openApp(driver, { binary: windowBinary });
    await waitForPage(session, 60000);
    // Both asked at the same moment: one runs the queue, the other is told so.
    const windowStart = inPage(session, `return await window.shell.invoke('queue_start', {});`);
    const cliStart = startCli(cli, 'queue_start', undefined, { userDirs });
    const [windowAnswer, running] = await Promise.all([windowStart, until(async () => {
      const first = (await list()).items[0];
      return first.state === 'running' ? first : null;
    }, 60000)]);
    assert.ok(running, 'the first item runs');
    let refused = windowAnswer.error;
    if (refused === undefined) {
      const { code } = await cliStart.exited;
      assert.equal(code, 1);
      refused = cliStart.stderr.trim();
    }
    assert.match(refused, /^La coda è già in corso in un altro processo \(pid \d+\)$/);

    // Another process reads the queue while the first item runs: still running (elsewhere),
    // and no byte of the files changed.
    const files = ['queue.json', 'queue.journal'].map((f) => path.join(userDirs.env.XDG_DATA_HOME, 'mavrix-video-converter', f));
    const content = () => files.map((f) => (existsSync(f) ? readFileSync(f, 'utf8') : null));
    const before = content();
    const seen = await list();
    assert.deepEqual([seen.items[0].state, seen.items[0].elsewhere], ['running', true]);
    assert.deepEqual(content(), before);

    writeFileSync(gate, '');
    const done = await until(async () => (await list()).items.every((i) => i.state === 'done'), 120000);
    assert.ok(done, 'every item converted');
    await cliStart.exited;
    const passes = readFileSync(calls, 'utf8').split('\n').filter((l) => l !== '');
    assert.deepEqual(names.map((n) => passes.filter((l) => l.includes(`.${n}.mavrix-`)).length), [1, 1, 1], passes.join('\n'));
  });
});
