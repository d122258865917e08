// Window benchmark, driven by window_bench.sh on a virtual display (DISPLAY set):
// memory (total PSS of every process of the program, idle with its window up) and start-up
// time, for Mavrix Video Converter and for HandBrake's GTK window (ghb), in the same run.
//
//   node native/bench/window_bench.mjs [rounds]
//
// MAVRIX_APP names the binary (default build/default/bin/mavrix-video-converter).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

import {
  appBinary,
  inPage,
  openApp,
  sleep,
  startDriver,
  waitForPage,
  xdotool,
} from '../../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] ?? 3);
const IDLE_MS = 8000;

// ---- processes ------------------------------------------------------------------------

function childrenOf() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function tree(pid) {
  const kids = childrenOf();
  const all = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    all.push(p);
    for (const k of kids.get(p) ?? []) stack.push(k);
  }
  return all;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function treePss(pid) {
  const members = tree(pid).map((p) => ({ pid: p, name: comm(p), pss: pssKiB(p) }));
  return { total: members.reduce((sum, m) => sum + m.pss, 0), members };
}

async function waitForWindow(args, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const ids = await xdotool('search', '--onlyvisible', ...args);
      if (ids) return;
    } catch {
      // no match yet: xdotool exits 1
    }
    if (Date.now() > deadline) throw new Error(`no window ${args.join(' ')}`);
    await sleep(20);
  }
}

function launch(command, args) {
  const child = spawn(command, args, { stdio: 'ignore', env: { ...process.env, GSETTINGS_BACKEND: 'memory' } });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

// One program: start it, time its window, let it settle, sum its PSS.
async function measure(command, args, windowMatch) {
  const started = process.hrtime.bigint();
  const program = launch(command, args);
  try {
    await waitForWindow(windowMatch);
    const mappedMs = Number(process.hrtime.bigint() - started) / 1e6;
    await sleep(IDLE_MS);
    return { mappedMs, ...treePss(program.pid) };
  } finally {
    await program.stop();
  }
}

// Mavrix to the page loaded and ffmpeg_info answered, through WebKitWebDriver (which
// starts the program itself; the driver is up before the clock starts).
async function mavrixReadyMs(driver) {
  const started = process.hrtime.bigint();
  const session = await openApp(driver);
  try {
    await waitForPage(session);
    const answer = await inPage(session, `return (await window.shell.invoke('ffmpeg_info')).available;`);
    if (answer.value !== true) throw new Error(`ffmpeg_info: ${JSON.stringify(answer)}`);
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    await session.quit().catch(() => {});
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);

const mavrix = [];
const ghb = [];
const ready = [];
const driver = await startDriver();
try {
  for (let i = 0; i < rounds; i++) {
    mavrix.push(await measure(appBinary, [], ['--name', '^Mavrix Video Converter$']));
    ghb.push(await measure('ghb', [], ['--class', 'ghb']));
    ready.push(await mavrixReadyMs(driver));
  }
} finally {
  await driver.stop();
}

const last = (runs) => runs[runs.length - 1].members.map((m) => `${m.name} ${mib(m.pss)}`).join(', ');
const mavrixPss = median(mavrix.map((r) => r.total));
const ghbPss = median(ghb.map((r) => r.total));
const mavrixMapped = median(mavrix.map((r) => r.mappedMs));
const ghbMapped = median(ghb.map((r) => r.mappedMs));
const mavrixReady = median(ready);

console.log(`rounds: ${rounds} (medians), idle ${IDLE_MS / 1000} s before reading PSS`);
console.log(`memory  mavrix ${mib(mavrixPss)} MiB PSS [${last(mavrix)}]`);
console.log(`memory  ghb    ${mib(ghbPss)} MiB PSS [${last(ghb)}]`);
console.log(`memory  ratio mavrix/ghb = ${(mavrixPss / ghbPss).toFixed(2)}`);
console.log(`startup mavrix window mapped ${mavrixMapped.toFixed(0)} ms; page loaded + ffmpeg_info answered ${mavrixReady.toFixed(0)} ms`);
console.log(`startup ghb    window mapped ${ghbMapped.toFixed(0)} ms`);
console.log(`startup ratio mavrix ready / ghb mapped = ${(mavrixReady / ghbMapped).toFixed(2)}; mapped / mapped = ${(mavrixMapped / ghbMapped).toFixed(2)}`);
