// Faults around mavrix-cli, the real binary: killed at any point of a two-pass conversion,
// handed inputs that are not files, interrupted during every command, and a disk that
// fills up under a conversion.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeClip, tempDir } from '../support/window_harness.mjs';
import {
  TOOL_DEADLINE_MS,
  cliBinary,
  ffmpegBinary,
  hangingTool,
  isLive,
  liveProcessesWith,
  newUserDirs,
  processState,
  startCli,
  until,
  waitForFile,
  withTools,
} from '../support/fault_tools.mjs';

const twoPassRequest = (input, output) => ({
  request: {
    input_path: input, output_path: output, container: 'mkv', hw: 'none', vcodec: 'h264', acodec: 'aac',
    video_bitrate_kbps: 800, rate_control: 'vbr', pass_count: 2,
  },
});

const progressOf = (run) => run.events().filter((e) => e.event === 'conversion://progress').map((e) => e.payload.percent);
const finalsOf = (run) => run.events().filter((e) => e.event === 'conversion://done' || e.event === 'conversion://error');

// No process whose command line names the input is running any more, within one second.
async function assertNoEncoderLeft(input, what) {
  const left = await until(() => liveProcessesWith(input).length === 0, 1000);
  assert.ok(left, `${what}: still running 1 s after the kill: ${JSON.stringify(liveProcessesWith(input))}`);
}

describe('mavrix-cli under faults', { timeout: 900000 }, () => {
  let work;
  let clip;

  before(async () => {
    work = tempDir('mavrix-fault-cli-');
    // Long enough that each libx264 pass outlasts its first progress reports.
    clip = await makeClip(path.join(work.dir, 'long input.mp4'), 30, '640x480');
  });
  after(() => work.remove());

  describe('SIGKILL during a two-pass conversion leaves no ffmpeg', () => {
    const cases = [
      { name: 'during pass 1', ready: (run) => progressOf(run).some((p) => p > 0 && p < 50) },
      {
        name: 'during pass 2',
        ready: (run) => run.lines.some((l) => l.includes('"Pass 2/2"')) && progressOf(run).some((p) => p > 50 && p < 100),
      },
    ];
    for (const c of cases) {
      // ... and the next start removes what the killed job had in flight (its temporary output
      // and its statistics), and nothing else: the file already at the chosen name stays.
      it(c.name, async () => {
        const input = path.join(work.dir, `kill ${c.name}.mp4`);
        const output = path.join(work.dir, `${c.name}.mkv`);
        writeFileSync(input, readFileSync(clip));
        writeFileSync(output, 'the earlier conversion');
        const userDirs = newUserDirs();
        try {
          const run = startCli(cliBinary, 'start_conversion', twoPassRequest(input, output), { userDirs });
          assert.ok(await until(() => c.ready(run), 120000), `never reached: ${run.stdout.slice(-2000)}`);
          assert.ok(liveProcessesWith(input).length > 0, 'ffmpeg is running');
          const records = path.join(userDirs.env.XDG_STATE_HOME, 'mavrix-video-converter/inflight');
          const recordFiles = () => readdirSync(records).filter((n) => n.endsWith('.json') && !n.startsWith('.'));
          const record = JSON.parse(readFileSync(path.join(records, recordFiles()[0]), 'utf8'));
          run.child.kill('SIGKILL');
          await run.exited;
          await assertNoEncoderLeft(input, c.name);

          const statsDir = path.dirname(record.pass_log);
          const inFlight = [
            ...(record.output_temp ? [record.output_temp] : []),
            ...readdirSync(statsDir).filter((n) => n.startsWith(path.basename(record.pass_log))).map((n) => path.join(statsDir, n)),
          ];
          assert.ok(inFlight.some((f) => f.startsWith(statsDir)), 'the statistics were there');
          if (c.name === 'during pass 2') assert.ok(existsSync(record.output_temp), 'the temporary output was there');
          const next = startCli(cliBinary, 'queue_list', undefined, { userDirs });
          assert.equal((await next.exited).code, 0, next.stderr);
          assert.deepEqual(inFlight.filter((f) => existsSync(f)), []);
          assert.deepEqual(recordFiles(), []);
          assert.equal(readFileSync(output, 'utf8'), 'the earlier conversion');
        } finally {
          userDirs.remove();
        }
      });
    }

    // Between the passes there is no ffmpeg; the moment is held still by a stand-in ffmpeg
    // that lets the real one do pass 1 and then stops its parent, so the kill lands after
    // pass 1 has ended and before pass 2 has begun.
    it('between the passes', async () => {
      const dir = path.join(work.dir, 'between');
      mkdirSync(dir);
      const calls = path.join(dir, 'calls');
      const marker = path.join(dir, 'pass-1-ended');
      const cli = withTools(dir, cliBinary, {
        ffmpeg: `echo "$*" >> '${calls}'\n` +
          `case " $* " in\n  *" -pass 1 "*) '${ffmpegBinary}' "$@"; status=$?\n` +
          `    echo ended > '${marker}'; kill -STOP $PPID; exit $status ;;\nesac\n` +
          `exec '${ffmpegBinary}' "$@"`,
      });
      const input = path.join(work.dir, 'kill between.mp4');
      writeFileSync(input, readFileSync(clip));
      const run = startCli(cli, 'start_conversion', twoPassRequest(input, path.join(dir, 'out.mkv')));
      assert.ok(await waitForFile(marker, 120000), `pass 1 never ended: ${run.stderr}`);
      assert.ok(await until(() => processState(run.child.pid) === 'T', 10000), 'the stand-in stopped the cli');
      run.child.kill('SIGKILL');
      await run.exited;
      await assertNoEncoderLeft(input, 'between the passes');
      assert.ok(!readFileSync(calls, 'utf8').includes('-pass 2'), 'pass 2 never started');
    });
  });

  describe('an input that is not a file gets a clear answer within the deadline', () => {
    let fifo;
    let folder;
    before(() => {
      fifo = path.join(work.dir, 'a pipe.mp4');
      execFileSync('mkfifo', [fifo]);
      folder = path.join(work.dir, 'a folder.mp4');
      mkdirSync(folder);
    });
    const inputs = { FIFO: () => fifo, folder: () => folder, '/dev/zero': () => '/dev/zero' };
    const commands = {
      probe_media: (input) => ({ inputPath: input }),
      trim_snapshot: (input) => ({ inputPath: input, timestampSeconds: 1 }),
      start_conversion: (input) => twoPassRequest(input, path.join(work.dir, 'never.mkv')),
    };
    for (const [command, args] of Object.entries(commands)) {
      for (const [name, input] of Object.entries(inputs)) {
        it(`${command} on ${name}`, async (t) => {
          const begin = Date.now();
          const run = startCli(cliBinary, command, args(input()));
          const exit = await Promise.race([run.exited, until(() => false, TOOL_DEADLINE_MS + 30000).then(() => null)]);
          if (!exit) run.child.kill('SIGKILL');
          assert.ok(exit, 'no answer within the deadline');
          t.diagnostic(`exit ${exit.code} after ${exit.at - begin} ms: ${run.stderr.trim() || run.stdout.slice(0, 200)}`);
          assert.ok(exit.at - begin < TOOL_DEADLINE_MS + 10000, `${exit.at - begin} ms`);
          assert.equal(run.stderr, 'File di input non valido\n');
          assert.equal(exit.code, 1);
          assert.equal(run.stdout, '');
        });
      }
    }
  });

  describe('Control-C ends every command with status 130 within 2 s', () => {
    // A command caught while its tool runs: the stand-in tool never answers, so only the
    // signal can end the command.
    const hung = [
      { command: 'ffmpeg_info', args: {}, hang: 'ffmpeg' },
      { command: 'probe_media', args: (clip) => ({ inputPath: clip }), hang: 'ffprobe' },
      { command: 'trim_snapshot', args: (clip) => ({ inputPath: clip, timestampSeconds: 1 }), hang: 'ffmpeg' },
      { command: 'start_conversion', args: (clip, dir) => twoPassRequest(clip, path.join(dir, 'o.mkv')), hang: 'ffprobe' },
      { command: 'probe_media', args: (clip) => ({ inputPath: clip }), hang: 'ffprobe', signal: 'SIGTERM', status: 143 },
    ];
    for (const c of hung) {
      const signal = c.signal ?? 'SIGINT';
      const label = `${c.command} while ${c.hang} runs (${signal})`;
      it(label, async (t) => {
        const dir = path.join(work.dir, label.replace(/\W+/g, '-'));
        mkdirSync(dir);
        const pids = path.join(dir, 'pids');
        const cli = withTools(dir, cliBinary, { [c.hang]: hangingTool(pids) });
        const args = typeof c.args === 'function' ? c.args(clip, dir) : c.args;
        const run = startCli(cli, c.command, args);
        assert.ok(await waitForFile(pids), `${c.hang} never started: ${run.stderr}`);
        const tool = Number(readFileSync(pids, 'utf8').trim().split('\n').pop());
        const sent = Date.now();
        process.kill(-run.child.pid, signal);
        const exit = await run.exited;
        t.diagnostic(`exit ${exit.code} after ${exit.at - sent} ms`);
        assert.equal(exit.code, c.status ?? 130, run.stderr);
        assert.ok(exit.at - sent < 2000, `${exit.at - sent} ms`);
        if (c.command === 'start_conversion') {
          // A job the pre-flight had started meanwhile still ends with its one final event.
          assert.ok(run.events().every((e) => e.event !== 'conversion://done'), run.stdout);
          assert.ok(finalsOf(run).length <= 1, run.stdout);
        } else {
          assert.equal(run.stdout, '', 'no answer printed');
        }
        assert.ok(!isLive(tool), `${c.hang} still running`);
      });
    }

    for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
      it(`start_conversion during a pass (${signal}): the job's final event, then ${status}`, async (t) => {
        const input = path.join(work.dir, `interrupted ${signal}.mp4`);
        writeFileSync(input, readFileSync(clip));
        const run = startCli(cliBinary, 'start_conversion', twoPassRequest(input, path.join(work.dir, `${signal}.mkv`)));
        assert.ok(await until(() => progressOf(run).length > 0, 120000), run.stderr);
        const sent = Date.now();
        process.kill(-run.child.pid, signal);
        const exit = await run.exited;
        t.diagnostic(`exit ${exit.code} after ${exit.at - sent} ms`);
        assert.equal(exit.code, status, run.stderr);
        assert.ok(exit.at - sent < 2000, `${exit.at - sent} ms`);
        assert.deepEqual(finalsOf(run), [
          { event: 'conversion://error', payload: 'ffmpeg non più disponibile (probabile annullamento)', job_id: 1 },
        ]);
        await assertNoEncoderLeft(input, signal);
      });
    }

    // cancel_conversion ends at once; a Control-C already waiting when it starts still
    // decides its status.
    it('cancel_conversion', async (t) => {
      const launcher = [
        '/usr/bin/python3', '-c',
        'import os, signal, sys\n' +
          'signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})\n' +
          'os.kill(os.getpid(), signal.SIGINT)\n' +
          'os.execv(sys.argv[1], sys.argv[1:])',
      ];
      const sent = Date.now();
      const run = startCli(cliBinary, 'cancel_conversion', undefined, { prefix: launcher });
      const exit = await run.exited;
      t.diagnostic(`exit ${exit.code} after ${exit.at - sent} ms`);
      assert.equal(exit.code, 130, run.stderr);
      assert.ok(exit.at - sent < 2000, `${exit.at - sent} ms`);
      assert.equal(run.stdout, '');
    });
  });

  // ffmpeg may write no more than a file-size limit allows (RLIMIT_FSIZE, inherited from
  // mavrix-cli): the disk is full as far as the conversion can tell.
  it('a full disk: one conversion://error, nothing under the chosen name, the input untouched', async (t) => {
    const dir = path.join(work.dir, 'full disk');
    mkdirSync(dir);
    const input = path.join(dir, 'input.mp4');
    writeFileSync(input, readFileSync(clip));
    const before = createHash('sha256').update(readFileSync(input)).digest('hex');
    const output = path.join(dir, 'chosen name.mkv');
    const request = twoPassRequest(input, output);
    request.request.pass_count = 1;
    const run = startCli(cliBinary, 'start_conversion', request, { prefix: ['prlimit', '--fsize=262144', '--'] });
    const exit = await run.exited;
    const finals = finalsOf(run);
    t.diagnostic(`final events ${JSON.stringify(finals)}, exit ${exit.code}, chosen name exists: ${existsSync(output)}`);
    assert.equal(finals.length, 1, run.stdout.slice(-2000));
    assert.equal(finals[0].event, 'conversion://error');
    assert.equal(exit.code, 1);
    assert.equal(existsSync(output), false, 'nothing left under the chosen name');
    assert.equal(createHash('sha256').update(readFileSync(input)).digest('hex'), before, 'the input is untouched');
  });
});
