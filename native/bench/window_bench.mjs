// Window benchmark, driven by window_bench.sh on a virtual display (DISPLAY set):
// memory (total PSS, and private pages, of every process of the program, idle with its window up) and start-up
// time, for Mavrix Video Converter and for the floor: a bare WebKitGTK window with the same web
// settings showing an empty page (webkit_floor, built beside the benchmarks), in the same run,
// alternated.
//
//   node native/bench/window_bench.mjs [rounds]
//
// MAVRIX_APP names the binary (default build/default/bin/mavrix-video-converter);
// MAVRIX_APP_BEFORE another one (an older build) measured alternately in the same run.
// The capability cache is a private folder, warmed before the clock starts.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  appBinary,
  inPage,
  openApp,
  sleep,
  startDriver,
  waitForPage,
  xdotool,
} from '../../tests/support/window_harness.mjs';

const rounds = Number(process.argv[2] ?? 5);
const floorBinary = path.join(path.dirname(appBinary), 'webkit_floor');
const beforeBinary = process.env.MAVRIX_APP_BEFORE ? path.resolve(process.env.MAVRIX_APP_BEFORE) : null;
const cacheHome = mkdtempSync(path.join(os.tmpdir(), 'mavrix-window-bench-'));
process.env.XDG_CACHE_HOME = cacheHome;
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

// PSS, and the private pages alone: PSS shares a library's pages among every process that maps
// them, so other WebKit programs running meanwhile lower it; the private part does not move.
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), priv: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, priv: 0 };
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
  const members = tree(pid).map((p) => ({ pid: p, name: comm(p), ...memoryKiB(p) }));
  return {
    total: members.reduce((sum, m) => sum + m.pss, 0),
    privateTotal: members.reduce((sum, m) => sum + m.priv, 0),
    members,
  };
}

async function waitForWindow(args, timeoutMs = 120000) {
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

// One program: start it, time its window, let it settle, sum its PSS. A window that never
// shows (a loaded machine) is said on standard error and left out of the medians.
const missed = [];
async function measure(command, args, windowMatch) {
  try {
    return await measureOnce(command, args, windowMatch);
  } catch (error) {
    console.error(`window_bench: ${path.basename(command)}: ${error.message}`);
    missed.push(path.basename(command));
    return null;
  }
}

async function measureOnce(command, args, windowMatch) {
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
async function mavrixReadyMs(driver, binary) {
  const started = process.hrtime.bigint();
  const session = await openApp(driver, { binary });
  try {
    await waitForPage(session, 30000, { later: false });
    const answer = await inPage(session, `return (await window.shell.invoke('ffmpeg_info')).available;`);
    if (answer.value !== true) throw new Error(`ffmpeg_info: ${JSON.stringify(answer)}`);
    return Number(process.hrtime.bigint() - started) / 1e6;
  } finally {
    await session.quit().catch(() => {});
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);
const mavrixWindow = ['--name', '^Mavrix Video Converter$'];

const runs = { mavrix: [], before: [], floor: [], ready: [], readyBefore: [] };
const keep = (list, run) => run && list.push(run);
const driver = await startDriver();
try {
  await mavrixReadyMs(driver, appBinary); // fills the capability cache: the rounds start warm
  for (let i = 0; i < rounds; i++) {
    const steps = [
      async () => keep(runs.mavrix, await measure(appBinary, [], mavrixWindow)),
      async () => beforeBinary && keep(runs.before, await measure(beforeBinary, [], mavrixWindow)),
      async () => existsSync(floorBinary) && keep(runs.floor, await measure(floorBinary, [], ['--name', '^WebKit floor$'])),
      async () => runs.ready.push(await mavrixReadyMs(driver, appBinary)),
      async () => beforeBinary && runs.readyBefore.push(await mavrixReadyMs(driver, beforeBinary)),
    ];
    // Each round starts with another contender.
    for (let k = 0; k < steps.length; k++) await steps[(k + i) % steps.length]();
  }
} finally {
  await driver.stop();
  rmSync(cacheHome, { recursive: true, force: true });
}

// Each process's own median (by process name, in the order the first run found them): the
// totals' median run alone would hide where a change went.
const parts = (r, key = 'pss') =>
  r[0].members
    .map((m) => m.name)
    .map((name) => `${name} ${mib(median(r.map((x) => x.members.filter((m) => m.name === name).reduce((sum, m) => sum + m[key], 0))))}`)
    .join(', ');
const pss = (r) => median(r.map((x) => x.total));
const privateMemory = (r) => median(r.map((x) => x.privateTotal));
const mapped = (r) => median(r.map((x) => x.mappedMs));

console.log(`rounds: ${rounds} (medians, alternated), idle ${IDLE_MS / 1000} s before reading PSS`);
if (missed.length) console.log(`windows that never showed (left out): ${missed.join(', ')}`);
const report = (label, r, ready) => {
  console.log(`memory  ${label} ${mib(pss(r))} MiB PSS [${parts(r)}]`);
  console.log(`memory  ${label} ${mib(privateMemory(r))} MiB private [${parts(r, 'priv')}]`);
  if (runs.floor.length) {
    console.log(`memory  ${label} / floor = ${(pss(r) / pss(runs.floor)).toFixed(2)} (goal <= 1.05)`);
    console.log(`memory  ${label} / floor, private = ${(privateMemory(r) / privateMemory(runs.floor)).toFixed(2)}`);
  }
  console.log(`startup ${label} window mapped ${mapped(r).toFixed(0)} ms; page loaded + ffmpeg_info answered ${median(ready).toFixed(0)} ms (cache warm)`);
  if (runs.floor.length)
    console.log(`startup ${label} ready / floor mapped = ${(median(ready) / mapped(runs.floor)).toFixed(2)}; mapped / floor mapped = ${(mapped(r) / mapped(runs.floor)).toFixed(2)}`);
};
if (runs.floor.length) {
  console.log(`memory  floor  ${mib(pss(runs.floor))} MiB PSS [${parts(runs.floor)}]; window mapped ${mapped(runs.floor).toFixed(0)} ms`);
  console.log(`memory  floor  ${mib(privateMemory(runs.floor))} MiB private [${parts(runs.floor, 'priv')}]`);
}
else console.log(`memory  floor  not measured: no ${floorBinary}`);
report('mavrix', runs.mavrix, runs.ready);
if (beforeBinary) report('before', runs.before, runs.readyBefore);
