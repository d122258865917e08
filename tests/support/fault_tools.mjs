// Fault-injection support: the real programs, copies of them beside stand-in or linked
// tools, process checks through /proc, and a raw HTTP client for the file server.
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import path from 'node:path';

import { appBinary, ffmpegBinary, newUserDirs, sleep } from './window_harness.mjs';

export { newUserDirs };

export const binDir = path.dirname(appBinary);
export const cliBinary = path.join(binDir, 'mavrix-cli');
export const ffprobeBinary = path.join(binDir, 'ffmpeg/ffprobe');
export { appBinary, ffmpegBinary, sleep };

// The product's timeouts shrink by the factor of the test-only MAVRIX_TEST_TIMEOUT_SCALE, which
// scripts/test sets for this suite and which the programs started here inherit (1 when unset
// or not a factor above 0 and at most 1, as the product reads it).
const scale = (() => {
  const value = Number(process.env.MAVRIX_TEST_TIMEOUT_SCALE);
  return /^[0-9.eE+-]+$/.test(process.env.MAVRIX_TEST_TIMEOUT_SCALE ?? '') && value > 0 && value <= 1 ? value : 1;
})();
// The tools' deadline outside a conversion pass (kToolDeadline).
export const TOOL_DEADLINE_MS = Math.round(60000 * scale);
// The file server's request timeout (kRequestTimeout).
export const REQUEST_TIMEOUT_MS = Math.round(10000 * scale);

// Polls until check() gives a truthy value or the time is up; returns the last value.
export async function until(check, timeoutMs, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() > deadline) return value;
    await sleep(everyMs);
  }
}

// Processes still running (zombies are dead: here they wait for a slow init to reap them)
// whose command line contains the text.
export function liveProcessesWith(text) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (!cmdline.includes(text)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (state !== 'Z' && state !== 'X') found.push({ pid: Number(entry), cmdline });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

export function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

export const isLive = (pid) => ![null, 'Z', 'X'].includes(processState(pid));

export function residentBytes(pid) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(match[1]) * 1024;
}

export const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// A copy of a program in a folder of its own with an ffmpeg/ folder beside it, where the
// lookup finds the tools: each tool is 'real' (a link to the staged one) or a script body.
export function withTools(dir, program, { ffmpeg = 'real', ffprobe = 'real' } = {}) {
  mkdirSync(path.join(dir, 'ffmpeg'), { recursive: true });
  const binary = path.join(dir, path.basename(program));
  copyFileSync(program, binary);
  chmodSync(binary, 0o755);
  for (const [name, body, real] of [['ffmpeg', ffmpeg, ffmpegBinary], ['ffprobe', ffprobe, ffprobeBinary]]) {
    const target = path.join(dir, 'ffmpeg', name);
    if (body === 'real') symlinkSync(real, target);
    else if (body !== null) {
      writeFileSync(target, `#!/bin/sh\n${body}\n`);
      chmodSync(target, 0o755);
    }
  }
  return binary;
}

// A stand-in tool that notes its pid in a file and then never answers.
export const hangingTool = (pidFile) => `echo $$ >> '${pidFile}'\nexec sleep 600`;

// Runs mavrix-cli in a process group of its own (as a shell runs a foreground job), with
// user folders of its own (removed when it has ended), or the userDirs given (kept).
// Returns { child, lines (stdout, split), stderr, exited: Promise<{code, signal, ms}> }.
export function startCli(binary, command, args, { prefix = [], userDirs: shared = null } = {}) {
  const argv = [...prefix, binary, command];
  if (args !== undefined) argv.push(typeof args === 'string' ? args : JSON.stringify(args));
  const userDirs = shared ?? { ...newUserDirs(), owned: true };
  const child = spawn(argv[0], argv.slice(1), {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...userDirs.env },
  });
  const run = { child, stdout: '', stderr: '', lines: [] };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (data) => {
    run.stdout += data;
    run.lines = run.stdout.split('\n').filter((line) => line !== '');
  });
  child.stderr.on('data', (data) => {
    run.stderr += data;
  });
  run.exited = new Promise((resolve) => {
    child.once('close', (code, signal) => {
      if (userDirs.owned) userDirs.remove();
      resolve({ code, signal, at: Date.now() });
    });
  });
  run.events = () => run.lines.map((line) => JSON.parse(line));
  return run;
}

export async function waitForFile(file, timeoutMs = 30000) {
  return until(() => existsSync(file) && readFileSync(file, 'utf8').trim() !== '', timeoutMs);
}

// A raw HTTP exchange: writes the bytes given and collects what comes back until the server
// closes (or the time is up). body: a total size of filler bytes to stream after the head.
export function rawRequest(port, head, { body = 0, timeoutMs = 30000 } = {}) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let received = '';
    let written = 0;
    let closedAt = null;
    const timer = setTimeout(() => finish(false), timeoutMs);
    const finish = (closed) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ received, written, closed, status: Number(received.slice(9, 12)) || null, closedAt });
    };
    socket.setEncoding('latin1');
    socket.on('data', (data) => {
      received += data;
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      closedAt = Date.now();
      finish(true);
    });
    socket.on('connect', () => {
      socket.write(head);
      const chunk = Buffer.alloc(1 << 20, 0x62);
      const pump = () => {
        while (written < body && !socket.destroyed) {
          const piece = chunk.subarray(0, Math.min(chunk.length, body - written));
          written += piece.length;
          if (!socket.write(piece)) {
            socket.once('drain', pump);
            return;
          }
        }
      };
      pump();
    });
  });
}
