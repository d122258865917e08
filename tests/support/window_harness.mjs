// End-to-end harness: the real mavrix-video-converter, started by WebKitWebDriver with
// --automation, driven through selenium-webdriver. Needs a display (scripts/test runs the
// suite under xvfb-run).
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, createWriteStream, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { By, Capabilities, WebDriver } from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const appBinary = path.resolve(
  process.env.MAVRIX_APP ?? path.join(repoRoot, 'build/default/bin/mavrix-video-converter'),
);
export const ffmpegBinary = path.join(path.dirname(appBinary), 'ffmpeg/ffmpeg');
export const ffprobeBinary = path.join(path.dirname(appBinary), 'ffmpeg/ffprobe');

const run = promisify(execFile);
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function tempDir(prefix = 'mavrix-e2e-') {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForStatus(url, deadline) {
  for (;;) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer at ${url}`);
    await sleep(100);
  }
}

// Fresh folders for the files the application keeps (queue, remembered settings, presets,
// capability cache, the record of what is in flight), so that a test never touches the real home folder and never sees what
// another test left there. env holds the XDG variables that point at them.
export function newUserDirs() {
  const root = tempDir('mavrix-user-');
  const env = {
    XDG_DATA_HOME: path.join(root.dir, 'data'),
    XDG_CONFIG_HOME: path.join(root.dir, 'config'),
    XDG_CACHE_HOME: path.join(root.dir, 'cache'),
    XDG_STATE_HOME: path.join(root.dir, 'state'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir);
  return { ...root, env };
}

// Starts WebKitWebDriver on a free loopback port. The application it starts inherits its
// environment (WebKitWebDriver adds only its inspector address), so each driver gives the
// application its own user folders: fresh ones (removed by stop()), or `userDirs` from an
// earlier start when a test restarts the application on purpose. `env` adds variables.
// Every session opened on one driver shares its folders. Its output and the app's (page
// console included) is appended to $MAVRIX_E2E_LOG when set, else dropped.
export async function startDriver({ userDirs = null, env = {} } = {}) {
  if (!existsSync(appBinary)) throw new Error(`no application binary at ${appBinary} (set MAVRIX_APP)`);
  const port = await freePort();
  const dirs = userDirs ?? newUserDirs();
  const log = process.env.MAVRIX_E2E_LOG ? createWriteStream(process.env.MAVRIX_E2E_LOG, { flags: 'a' }) : null;
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', log ? 'pipe' : 'ignore', log ? 'pipe' : 'ignore'],
    // No session bus unless a test brings one: GTK keeps its settings in memory instead of
    // warning about dconf.
    // The C locale: GTK's own labels (the file chooser's buttons) read the same on every machine.
    env: { ...process.env, GSETTINGS_BACKEND: 'memory', LC_ALL: 'C.UTF-8', ...dirs.env, ...env },
  });
  if (log) {
    child.stdout.pipe(log);
    child.stderr.pipe(log);
  }
  const url = `http://127.0.0.1:${port}`;
  await waitForStatus(url, Date.now() + 15000);
  return {
    url,
    pid: child.pid,
    userDirs: dirs,
    async stop() {
      // A driver ended by a signal has no exit code, only a signal code: stopping it twice
      // must not wait for an exit that already happened.
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
      if (log) log.end();
      if (!userDirs) dirs.remove();
    },
  };
}

// A session whose browser is the application, started with --automation (and any further
// arguments); binary names another copy of the application.
export async function openApp(driver, { binary = appBinary, args = [] } = {}) {
  const capabilities = new Capabilities({
    'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
  });
  const executor = new http.Executor(new http.HttpClient(driver.url));
  const session = await WebDriver.createSession(executor, capabilities);
  await session.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
  return session;
}

// Waits until the page has loaded and its script has finished its start-up (the page asks
// ffmpeg_info first, then shows the answer in the FFmpeg chip), and, unless `later` is false,
// the start-up after the first paint as well (the queue card, the presets).
export async function waitForPage(session, timeoutMs = 30000, { later = true } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    // The start-up after the first paint (the queue card, the presets) marks its end on the root.
    const state = await session.executeScript(
      'return [document.readyState, (document.getElementById("chip-ffmpeg") || {}).textContent || "", document.documentElement.dataset.startup ?? ""];',
    );
    if (state[0] === 'complete' && state[1] !== '' && state[1] !== 'FFmpeg: -' && (!later || state[2] === 'done')) return;
    if (Date.now() > deadline) throw new Error(`page not ready: ${JSON.stringify(state)}`);
    await sleep(100);
  }
}

// Runs an async function body in the page and returns { value } or { error, type }.
// The body sees its arguments as args[0], args[1], ...
export function inPage(session, body, ...args) {
  const script = `
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
    (async () => { ${body} })().then(
      (value) => done({ value: value === undefined ? null : value }),
      (error) => done({ error: typeof error === 'string' ? error : String(error), type: typeof error }));`;
  return session.executeAsyncScript(script, ...args);
}

// Makes a short test clip with the staged ffmpeg (lavfi colour bars and a tone).
export async function makeClip(file, seconds = 1, size = '320x240') {
  await run(ffmpegBinary, [
    '-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file,
  ]);
  return file;
}

// A film of a second at 64x64 with two AAC tracks ("ita" "Italiano", the default one, and
// "eng" "English"), a SubRip subtitle "ita" and two chapters, made with the staged ffmpeg.
export async function makeFilm(file) {
  const dir = path.dirname(file);
  const srt = path.join(dir, `${path.basename(file)}.srt`);
  const meta = path.join(dir, `${path.basename(file)}.meta`);
  writeFileSync(srt, '1\n00:00:00,000 --> 00:00:00,500\nCiao\n');
  writeFileSync(meta, ';FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Uno\n'
    + '[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Due\n');
  await run(ffmpegBinary, [
    '-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', 'testsrc2=size=64x64:rate=10:duration=1',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=8000:duration=1',
    '-f', 'lavfi', '-i', 'sine=frequency=880:sample_rate=8000:duration=1',
    '-i', srt, '-i', meta,
    '-map', '0', '-map', '1', '-map', '2', '-map', '3', '-map_metadata', '4', '-map_chapters', '4',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-c:s', 'srt',
    '-metadata:s:a:0', 'language=ita', '-metadata:s:a:0', 'title=Italiano',
    '-metadata:s:a:1', 'language=eng', '-metadata:s:a:1', 'title=English',
    '-metadata:s:s:0', 'language=ita', '-disposition:a:0', 'default', '-disposition:a:1', '0',
    file,
  ]);
  return file;
}

// xdotool against the virtual display; a call that hangs fails after 15 s.
export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { timeout: 15000 });
  return stdout.trim();
}

// The id of the first visible window whose title matches, waiting up to timeoutMs.
export async function findWindow(titlePattern, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const ids = await xdotool('search', '--onlyvisible', '--name', titlePattern);
      if (ids) return ids.split('\n')[0];
    } catch {
      // xdotool exits 1 while nothing matches
    }
    if (Date.now() > deadline) throw new Error(`no window titled ${titlePattern}`);
    await sleep(100);
  }
}

// The visible X windows, by id (a GTK window is a few of them).
export async function visibleWindows() {
  try {
    return (await xdotool('search', '--onlyvisible', '--name', '')).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 while nothing matches
  }
}

// Polls check until it yields something truthy, which it returns; null after timeoutMs.
async function poll(check, timeoutMs, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) return null;
    await sleep(everyMs);
  }
}

// Types into the GTK file chooser's location field (nothing with no path). X delivers the keys
// in order, so the field opened by Ctrl+L takes what follows.
async function typeIntoChooser(id, filePath) {
  await xdotool('windowfocus', '--sync', id);
  if (filePath === null) return;
  await xdotool('key', '--clearmodifiers', 'ctrl+l');
  await xdotool('key', '--clearmodifiers', 'ctrl+a');
  await xdotool('type', '--delay', '5', filePath);
}

// Presses a key in a window, if it is still there; false when it has gone.
async function keyIn(id, key) {
  try {
    await xdotool('windowfocus', '--sync', id);
  } catch {
    return false;
  }
  await xdotool('key', '--clearmodifiers', key);
  return true;
}

async function isDialog(id) {
  try {
    const { stdout } = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { timeout: 15000 });
    return stdout.includes('_NET_WM_WINDOW_TYPE_DIALOG');
  } catch {
    return false;
  }
}

// A dialog that was not on screen before: the chooser's question whether to replace a file (the
// completion list the typing opens is a window too, of another type).
async function newDialog(before) {
  for (const id of await visibleWindows()) if (!before.includes(id) && (await isDialog(id))) return id;
  return null;
}

// Answers a GTK file chooser: waits for the window with that title, types the path into its
// location field and presses Return (or presses Escape with no path), again until the chooser
// has gone (the first Return may only close the completion list the typing opened). With
// `overwrite` (the file exists) the chooser asks whether to replace it: the question is
// awaited and answered with its default, replace; with `question: 'leave'` it stays on screen
// and its window is returned.
export async function answerFileChooser(title, filePath, { overwrite = false, question = 'answer' } = {}) {
  const id = await findWindow(`^${title}$`);
  const before = await visibleWindows();
  await typeIntoChooser(id, filePath);
  const gone = async () => !(await visibleWindows()).includes(id);
  for (let attempt = 1; ; attempt++) {
    if (!(await keyIn(id, filePath === null ? 'Escape' : 'Return'))) return null;
    const outcome = await poll(async () => ((await gone()) ? 'gone' : overwrite ? newDialog(before) : null), 5000);
    if (outcome === 'gone') return null;
    if (outcome) {
      if (question === 'leave') return outcome;
      await keyIn(outcome, 'Return');
      if (await poll(gone, 30000)) return null;
      throw new Error(`the chooser ${title} stayed after its question`);
    }
    if (attempt === 5) throw new Error(`the chooser ${title} took no answer`);
  }
}

// Answers a GTK file chooser that allows several files: opens the folder through the location
// field, selects every file the chooser lists there, and accepts; again until the chooser has
// gone (the folder's listing may still be loading when the keys come). It accepts with the Open
// button (Alt+O: the windows run in the C locale, see startDriver), never with Return: Return in
// the list opens the file under the cursor alone when the listing arrives between the Ctrl+A
// (which then selected nothing) and the Return, while the button opens the selection and does
// nothing while it is empty.
export async function answerFileChooserWithAll(title, folder) {
  const id = await findWindow(`^${title}$`);
  await typeIntoChooser(id, folder.endsWith('/') ? folder : `${folder}/`);
  // Return on a folder opens it and moves the keyboard to its file list.
  await xdotool('key', '--clearmodifiers', 'Return');
  for (let attempt = 1; ; attempt++) {
    if (!(await keyIn(id, 'ctrl+a')) || !(await keyIn(id, 'alt+o'))) return;
    if (await poll(async () => !(await visibleWindows()).includes(id), 5000)) return;
    if (attempt === 10) throw new Error(`the chooser ${title} took no answer`);
  }
}

// The process ids of the running programs whose command line contains the text.
export async function processesWith(text) {
  const found = [];
  const { stdout } = await run('ps', ['-eo', 'pid=,args=']);
  for (const line of stdout.split('\n')) {
    const match = line.trim().match(/^(\d+)\s+(.*)$/);
    if (match && match[2].includes(text) && !match[2].startsWith('ps ')) found.push(Number(match[1]));
  }
  return found;
}

// The process ids of the application windows a driver started (its children running the
// application binary).
export async function appsOf(driver) {
  const { stdout } = await run('ps', ['-eo', 'pid=,ppid=,args=']);
  const found = [];
  for (const line of stdout.split('\n')) {
    const match = line.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/);
    if (match && Number(match[2]) === driver.pid && match[3].startsWith(appBinary)) found.push(Number(match[1]));
  }
  return found;
}

// Polls check until it yields something truthy, which it returns; fails after timeoutMs.
export async function until(what, check, timeoutMs = 30000, everyMs = 100) {
  const value = await poll(check, timeoutMs, everyMs);
  if (!value) throw new Error(`timed out waiting for ${what}`);
  return value;
}

// Duration, container, streams and decoded video frames of an output, read by ffprobe.
export async function probeOutput(file) {
  const { stdout } = await run(ffprobeBinary, [
    '-v', 'error', '-count_frames', '-print_format', 'json', '-show_format', '-show_streams', file,
  ]);
  const report = JSON.parse(stdout);
  const video = report.streams.find((s) => s.codec_type === 'video');
  return {
    duration: Number(report.format.duration),
    format: report.format.format_name,
    codecs: report.streams.map((s) => `${s.codec_type}:${s.codec_name}`),
    frames: Number(video.nb_read_frames),
  };
}

// What a person does with the page: read texts and values, click, open panels, choose
// files through the real dialogs, pick options. sessionOf yields the session open now (a
// window is opened and restarted by useWindow below, so the session changes with it).
export function pageHelpers(sessionOf) {
  const exec = (script, ...args) => sessionOf().executeScript(script, ...args);
  const text = (id) => exec(`return document.getElementById(arguments[0]).textContent;`, id);
  const value = (id) => exec(`return document.getElementById(arguments[0]).value;`, id);
  const logLines = async () => (await text('log-shell')).split('\n').filter((line) => line !== '');
  const enabled = async (id) => sessionOf().findElement(By.id(id)).isEnabled();

  // The page scrolls smoothly (Bootstrap's root style), so the element is brought into view at
  // once before the driver computes where to click.
  async function click(id) {
    const element = await sessionOf().findElement(By.id(id));
    await exec(`arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });`, element);
    await element.click();
  }

  // Opens a panel by its toggle, like a person would.
  async function openPanel(collapseId) {
    const open = await exec(
      `return document.getElementById(arguments[0]).classList.contains('show');`, collapseId);
    if (open) return;
    const toggle = await sessionOf().findElement(By.css(`[data-bs-target="#${collapseId}"]`));
    await exec(`arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });`, toggle);
    await toggle.click();
    await until(`${collapseId} open`, () => exec(
      `const el = document.getElementById(arguments[0]);
       return el.classList.contains('show') && !el.classList.contains('collapsing');`, collapseId));
  }

  async function chooseInput(file) {
    await exec(`window.scrollTo(0, 0);`);
    await click('btn-input');
    await answerFileChooser('Seleziona un video', file);
    await until('the input path', async () => (await value('input-path')) === file);
  }

  // Types the path into the save dialog; an existing file is confirmed with the question's
  // default answer (replace), as a person who means it would.
  async function chooseOutput(file) {
    await click('btn-output');
    await answerFileChooser('Salva output', file, { overwrite: existsSync(file) });
    await until('the output path', async () => (await value('output-path')) === file);
  }

  const select = (id, option) => exec(
    `const el = document.getElementById(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));`, id, option);

  return { text, value, logLines, enabled, click, openPanel, chooseInput, chooseOutput, select };
}

// One window for a block of tests: registers the block's before and after hooks and answers
// the window it opens, with the page helpers bound to it.
//   win.work      a fresh folder for the block's files
//   win.userDirs  the application's own user folders (queue, settings, caches), kept across
//                 restart() and removed at the end
//   win.driver, win.session   the WebKitWebDriver and the session whose browser is the window
// Options: env (variables for the driver and the window), binary (another copy of the
// application), args (further arguments after --automation), each a value or a function of win
// read when the window opens; setUp(win), run before the window opens (files it must find at
// start); tearDown(win), run after it has closed; open: false to leave the first open() to
// the tests.
export function useWindow({ before, after }, options = {}) {
  const read = (option) => (typeof option === 'function' ? option(win) : option);
  let work = null;
  const win = {
    work: null,
    userDirs: null,
    driver: null,
    session: null,
    ...pageHelpers(() => win.session),

    async open() {
      win.driver = await startDriver({ userDirs: win.userDirs, env: read(options.env) ?? {} });
      win.session = await openApp(win.driver, { binary: read(options.binary) ?? appBinary, args: read(options.args) ?? [] });
      await waitForPage(win.session);
      return win.session;
    },

    // Closes the window (a quit the application is asked for) and stops its driver. A quit
    // that fails fails the test, unless quietly (the tear-down of a test that failed already).
    async close({ quietly = false } = {}) {
      const { session, driver } = win;
      win.session = null;
      win.driver = null;
      try {
        if (session) await (quietly ? session.quit().catch(() => {}) : session.quit());
      } finally {
        if (driver) await driver.stop();
      }
    },

    // A new start of the application on the same user folders.
    async restart() {
      await win.close();
      return win.open();
    },
  };

  before(async () => {
    work = tempDir();
    win.work = work.dir;
    win.userDirs = newUserDirs();
    await options.setUp?.(win);
    if (options.open !== false) await win.open();
  });

  after(async () => {
    try {
      await win.close({ quietly: true });
      await options.tearDown?.(win);
    } finally {
      win.userDirs?.remove();
      work?.remove();
    }
  });

  return win;
}
