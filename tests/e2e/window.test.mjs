// The real window under a virtual display: the compiled-in page, window.shell, the two
// schemes, the dialogs, navigation and quitting.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { By, Key } from 'selenium-webdriver';

import {
  answerFileChooser,
  inPage,
  makeClip,
  processesWith,
  repoRoot,
  sleep,
  until,
  useWindow,
  xdotool,
} from '../support/window_harness.mjs';

const PAGE_URL = 'mavrix://app/index.html';

// The keys every build holds; the page script's modules come on top of them.
const BASE_KEYS = [
  '/index.html', '/main.js', '/styles.css', '/assets/img/MavrixConverter.png',
  '/vendor/bootstrap/bootstrap.min.css', '/vendor/bootstrap/bootstrap.bundle.min.js',
  '/vendor/bootstrap-icons/bootstrap-icons.css', '/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2',
  '/vendor/bootstrap-icons/fonts/bootstrap-icons.woff', '/vendor/bootstrap-icons/bootstrap-icons.min.css',
  '/vendor/bootstrap-icons/bootstrap-icons.scss', '/vendor/bootstrap-icons/bootstrap-icons.json',
];

// The keys of page_files.txt and where the build takes each file from.
function pageSet() {
  const lines = readFileSync(path.join(repoRoot, 'native/src/shell/page_files.txt'), 'utf8').split('\n');
  const entries = [];
  for (const line of lines) {
    const match = line.match(/^(\/\S+)\s+(page|npm):(\S+)\s*$/);
    if (!match) continue;
    const base = match[2] === 'page' ? 'src' : 'node_modules';
    entries.push({ key: match[1], source: path.join(repoRoot, base, match[3]) });
  }
  return entries;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('the window', { timeout: 240000 }, () => {
  let clip;
  const win = useWindow({ before, after }, {
    setUp: async () => {
      clip = await makeClip(path.join(win.work, 'clip con spazi #1.mp4'), 1);
    },
  });

  before(async () => {
    if (process.env.MAVRIX_E2E_SCREENSHOT) {
      await promisify(execFile)('import', ['-window', 'root', process.env.MAVRIX_E2E_SCREENSHOT]);
    }
  });

  it('shows the page titled "Mavrix Video Converter" at 1100 x 850 with its layout', async () => {
    assert.equal(await win.session.getTitle(), 'Mavrix Video Converter');
    assert.equal(await win.session.getCurrentUrl(), PAGE_URL);
    const layout = await win.session.executeScript(`
      const ids = ['convert-form', 'input-path', 'btn-input', 'container', 'hw', 'vcodec', 'acodec',
        'advanced-collapse', 'trim-collapse', 'trim-preview', 'output-path', 'btn-output', 'btn-start',
        'btn-cancel', 'progress-bar', 'log-collapse', 'log-shell', 'help-modal', 'info-modal', 'chip-ffmpeg'];
      const start = document.getElementById('btn-start');
      const style = getComputedStyle(start);
      const icon = document.querySelector('#btn-start .bi-play-fill');
      return {
        missing: ids.filter((id) => !document.getElementById(id)),
        size: [window.innerWidth, window.innerHeight],
        font: getComputedStyle(document.body).fontFamily,
        radius: style.borderTopLeftRadius,
        transform: style.textTransform,
        iconFont: icon ? getComputedStyle(icon, '::before').fontFamily : null,
        // The logo decoded from its small copy: 136 pixels drawn 34 high count 34 wide.
        logo: (() => {
          const img = document.querySelector('img.nav-logo');
          return img && [new URL(img.currentSrc).pathname, img.naturalWidth];
        })(),
        bootstrapScript: typeof window.bootstrap === 'object' && typeof window.bootstrap.Modal === 'function',
        shell: Object.keys(window.shell).sort(),
      };`);
    assert.deepEqual(layout.missing, []);
    assert.deepEqual(layout.size, [1100, 850]);
    assert.match(layout.font, /monospace/);
    assert.equal(layout.radius, '0px');
    assert.equal(layout.transform, 'uppercase');
    assert.match(layout.iconFont, /bootstrap-icons/);
    assert.deepEqual(layout.logo, ['/assets/img/MavrixConverter-136.png', 34]);
    assert.equal(layout.bootstrapScript, true);
    assert.deepEqual(layout.shell, ['dialog', 'fileUrl', 'invoke', 'listen']);
  });

  it('stops shrinking at a width of 400', async () => {
    const original = await win.session.manage().window().getRect();
    try {
      await win.session.manage().window().setRect({ width: 300, height: 300 });
      // The page sees the new size once the window has been resized: wait for its height.
      const [width, height] = await until('the smaller window', async () => {
        const size = await win.session.executeScript('return [window.innerWidth, window.innerHeight];');
        return size[1] <= 300 ? size : null;
      });
      assert.equal(width, 400);
      assert.ok(height <= 300, `height ${height} has no minimum of its own`);
    } finally {
      await win.session.manage().window().setRect({ width: original.width, height: original.height });
    }
    await until('the window back at 1100 x 850', async () => {
      const size = await win.session.executeScript('return [window.innerWidth, window.innerHeight];');
      return size[0] === 1100 && size[1] === 850;
    });
  });

  it('keeps Avvia in view at 1100 x 850 and brings every control reached by Tab fully into view', async () => {
    // A fresh window: the panels closed, the page at its top.
    const first = await win.session.executeScript(`
      window.scrollTo({ top: 0, behavior: 'instant' });
      const start = document.getElementById('btn-start').getBoundingClientRect();
      const line = document.getElementById('status-line').getBoundingClientRect();
      const hit = document.elementFromPoint(start.left + start.width / 2, start.top + start.height / 2);
      return [window.innerWidth, window.innerHeight, start.top >= 0 && start.bottom <= line.top + 0.5,
        hit !== null && hit.closest('#btn-start') !== null];`);
    assert.deepEqual(first, [1100, 850, true, true]);

    // The page scrolls smoothly (Bootstrap's root style); where each scroll ends is what counts.
    await win.session.executeScript(`document.documentElement.style.scrollBehavior = 'auto';
      document.activeElement?.blur();`);
    const reached = [];
    for (let i = 0; i < 200; i += 1) {
      await win.session.actions({ async: true }).sendKeys(Key.TAB).perform();
      // Once the frame after the focus has been drawn.
      await win.session.executeAsyncScript(`const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(done));`);
      const place = await win.session.executeScript(`
        const el = document.activeElement;
        if (el === document.body || el.dataset.tabbed === 'yes') return null;
        el.dataset.tabbed = 'yes';
        const r = el.getBoundingClientRect();
        const line = document.getElementById('status-line').getBoundingClientRect();
        const row = document.querySelector('.action-row').getBoundingClientRect();
        const underRow = el.closest('.action-row') === null && r.bottom > row.top + 0.5 && r.top < row.bottom - 0.5;
        return { id: el.id || el.className, clear: r.top >= 0 && r.bottom <= line.top + 0.5 && !underRow,
          box: [r.top, r.bottom, line.top, row.top, row.bottom] };`);
      if (place === null) break;
      reached.push(place.id);
      assert.ok(place.clear, JSON.stringify(place));
    }
    for (const id of ['btn-input', 'container', 'vcodec', 'btn-output', 'btn-start', 'btn-queue-add']) {
      assert.ok(reached.includes(id), `${id} reached: ${reached.join(' ')}`);
    }

    // Automation scrolls by itself: from the top, a click on "Avvia" reaches it.
    await win.session.executeScript(`window.scrollTo({ top: 0, behavior: 'instant' }); document.activeElement?.blur();`);
    await win.session.findElement(By.id('btn-start')).click();
    await until('the refusal said', async () =>
      (await win.session.executeScript(`return document.getElementById('status-message').textContent;`)) === 'Seleziona un file di input.');
    await win.session.executeScript(`document.documentElement.style.scrollBehavior = '';
      for (const el of document.querySelectorAll('[data-tabbed]')) delete el.dataset.tabbed;
      window.scrollTo({ top: 0, behavior: 'instant' });`);
  });

  it('answers ffmpeg_info with the capability object', async () => {
    // Member order is checked in the page: WebDriver's own serialization does not keep it.
    const answer = await inPage(win.session, `
      const info = await window.shell.invoke('ffmpeg_info', { ignored: 1 });
      return { info, keys: Object.keys(info) };`);
    assert.equal(answer.error, undefined);
    const { info, keys } = answer.value;
    assert.deepEqual(keys, ['available', 'version', 'hwaccels', 'encoders']);
    assert.equal(info.available, true);
    assert.equal(typeof info.version, 'string');
    assert.ok(Array.isArray(info.hwaccels));
    assert.ok(info.encoders.includes('libx264'));
    const chip = await win.session.executeScript('return document.getElementById("chip-ffmpeg").textContent;');
    assert.match(chip, /^FFmpeg: /);
    assert.notEqual(chip, 'FFmpeg: non trovato');
  });

  it('rejects unknown commands and badly typed arguments with the failure text', async () => {
    const cases = [
      { command: 'no_such_command', args: {}, expect: /^comando sconosciuto: no_such_command$/ },
      { command: 'FFMPEG_INFO', args: {}, expect: /^comando sconosciuto: FFMPEG_INFO$/ },
      { command: 'probe_media', args: { inputPath: 5 }, expect: /"inputPath".*probe_media|probe_media.*"inputPath"/ },
      { command: 'trim_snapshot', args: { inputPath: '/x' }, expect: /timestampSeconds/ },
      { command: 'start_conversion', args: { request: { output_path: '/tmp/x.mp4' } }, expect: /input_path/ },
    ];
    for (const c of cases) {
      const answer = await inPage(win.session, `return await window.shell.invoke(args[0], args[1]);`, c.command, c.args);
      assert.equal(answer.type, 'string', `${c.command} rejects with a string`);
      assert.match(answer.error, c.expect, c.command);
    }
  });

  it('answers commands in call order', async () => {
    const answer = await inPage(win.session, `
      const order = [];
      const calls = [
        window.shell.invoke('probe_media', { inputPath: args[0] }).then(() => order.push('probe')),
        window.shell.invoke('nope').catch(() => order.push('nope')),
        window.shell.invoke('ffmpeg_info').then(() => order.push('info')),
      ];
      await Promise.all(calls);
      return order;`, clip);
    // (A cancel is the exception: it runs beside this line and never waits behind it.)
    assert.deepEqual(answer.value, ['probe', 'nope', 'info']);
  });

  it('delivers events to listeners, and not after unlisten', async () => {
    const output = path.join(win.work, 'out.mkv');
    const answer = await inPage(win.session, `
      const seen = [];
      const stray = [];
      const unlistenStray = await window.shell.listen('conversion://log', (e) => stray.push(e));
      unlistenStray();
      const finished = new Promise((resolve) => {
        for (const name of ['conversion://log', 'conversion://progress', 'conversion://done', 'conversion://error']) {
          window.shell.listen(name, (e) => {
            seen.push(e);
            if (name === 'conversion://done' || name === 'conversion://error') resolve(e);
          });
        }
      });
      await window.shell.invoke('start_conversion', { request: {
        input_path: args[0], output_path: args[1], container: 'mkv', hw: 'none', vcodec: 'h264', acodec: 'aac',
        video_bitrate_kbps: null, audio_bitrate_kbps: 96, rate_control: null, pass_count: 1, framerate: null,
        trim_start_seconds: null, trim_end_seconds: null } });
      const last = await finished;
      const progress = seen.find((e) => e.event === 'conversion://progress');
      return { last, events: seen.map((e) => e.event), progress, progressKeys: progress && Object.keys(progress.payload),
               envelopeKeys: Object.keys(last).sort(), stray: stray.length };`, clip, output);
    assert.equal(answer.error, undefined, answer.error);
    const { last, events, progress, progressKeys, envelopeKeys, stray } = answer.value;
    // The payload keeps its shape; the job's id travels beside it.
    assert.equal(typeof last.job_id, 'number');
    assert.deepEqual(last, { event: 'conversion://done', payload: 'Conversione completata', job_id: last.job_id });
    assert.deepEqual(envelopeKeys, ['event', 'job_id', 'payload']);
    assert.ok(events.includes('conversion://log'));
    assert.ok(progress, 'a progress event');
    assert.deepEqual(progressKeys, ['percent', 'out_time_seconds', 'speed']);
    assert.equal(typeof progress.payload.percent, 'number');
    assert.equal(stray, 0);
    assert.ok(statSync(output).size > 0);
  });

  it('serves each compiled-in file, and nothing else', async () => {
    const entries = pageSet();
    const keys = entries.map((e) => e.key);
    for (const key of BASE_KEYS) assert.ok(keys.includes(key), `${key} is in the page set`);
    const answer = await inPage(win.session, `
      const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const out = {};
      for (const key of args[0]) {
        const response = await fetch(key);
        const body = await response.arrayBuffer();
        out[key] = { status: response.status, type: response.headers.get('content-type'),
                     sha: hex(await crypto.subtle.digest('SHA-256', body)) };
      }
      return out;`, entries.map((e) => e.key).concat(['/unknown.html', '/INDEX.HTML', '/vendor/bootstrap/', '/']));
    assert.equal(answer.error, undefined, answer.error);
    for (const { key, source } of entries) {
      const got = answer.value[key];
      assert.equal(got.status, 200, key);
      assert.equal(got.sha, sha256(readFileSync(source)), `${key} has the bytes of ${source}`);
    }
    const types = Object.fromEntries(entries.map(({ key }) => [key, answer.value[key].type]));
    assert.match(types['/index.html'], /^text\/html/);
    assert.match(types['/main.js'], /^text\/javascript/);
    assert.match(types['/styles.css'], /^text\/css/);
    assert.match(types['/assets/img/MavrixConverter.png'], /^image\/png/);
    assert.match(types['/vendor/bootstrap-icons/fonts/bootstrap-icons.woff2'], /^font\/woff2/);
    for (const key of ['/unknown.html', '/INDEX.HTML', '/vendor/bootstrap/', '/']) {
      assert.equal(answer.value[key].status, 404, key);
    }
  });

  it('opens and cancels the file dialogs', async () => {
    // Cancel gives null.
    await win.session.executeScript(`window.__dialog = window.shell.dialog.open({ title: 'E2E apri' });`);
    await answerFileChooser('E2E apri', null);
    let answer = await inPage(win.session, 'return await window.__dialog;');
    assert.deepEqual(answer, { value: null });

    // Save proposes the name and answers the chosen path.
    const target = path.join(win.work, 'salvato.mp4');
    await win.session.executeScript(
      `window.__dialog = window.shell.dialog.save({ title: 'E2E salva', defaultPath: arguments[0],
         filters: [{ name: 'MP4', extensions: ['mp4'] }] });`,
      target,
    );
    await answerFileChooser('E2E salva', target);
    answer = await inPage(win.session, 'return await window.__dialog;');
    assert.deepEqual(answer, { value: target });

    // Saving over an existing file asks first.
    writeFileSync(target, 'old');
    await win.session.executeScript(
      `window.__settled = false;
       window.__dialog = window.shell.dialog.save({ title: 'E2E salva', defaultPath: arguments[0] });
       window.__dialog.finally(() => { window.__settled = true; });`,
      target,
    );
    const question = await answerFileChooser('E2E salva', target, { overwrite: true, question: 'leave' });
    assert.equal(await win.session.executeScript('return window.__settled;'), false, 'waits for the overwrite question');
    // The question's default answer replaces the file.
    await xdotool('windowfocus', '--sync', question);
    await xdotool('key', '--clearmodifiers', 'Return');
    answer = await inPage(win.session, 'return await window.__dialog;');
    assert.deepEqual(answer, { value: target });
  });

  it('serves a chosen file by byte range, snapshot images, and refuses other paths', async () => {
    const size = statSync(clip).size;
    const bytes = readFileSync(clip);
    const sibling = path.join(win.work, 'non scelto.txt');
    writeFileSync(sibling, 'not chosen');

    // Before the user chose it, the clip is refused.
    let answer = await inPage(win.session, `
      try { const r = await fetch(window.shell.fileUrl(args[0])); return r.status; } catch (e) { return 'refused'; }`, clip);
    assert.notEqual(answer.value, 200);

    await win.session.executeScript(
      `window.__dialog = window.shell.dialog.open({ title: 'E2E scegli', filters: [{ name: 'Video', extensions: ['mp4'] }] });`,
    );
    await answerFileChooser('E2E scegli', clip);
    answer = await inPage(win.session, 'return await window.__dialog;');
    assert.deepEqual(answer, { value: clip });

    answer = await inPage(win.session, `
      const url = window.shell.fileUrl(args[0]);
      const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const get = async (range) => {
        const r = await fetch(url, range ? { headers: { Range: range } } : {});
        return { status: r.status, range: r.headers.get('content-range'), accept: r.headers.get('accept-ranges'),
                 type: r.headers.get('content-type'), body: hex(await r.arrayBuffer()) };
      };
      const refused = async (p) => {
        try { return (await fetch(window.shell.fileUrl(p))).status; } catch (e) { return 'refused'; }
      };
      const snapshot = await window.shell.invoke('trim_snapshot', { inputPath: args[0], timestampSeconds: 0.5 });
      const image = await fetch(window.shell.fileUrl(snapshot));
      return {
        whole: await get(null), part: await get('bytes=10-19'), tail: await get('bytes=-4'),
        beyond: await get('bytes=' + args[1] + '-'),
        hostname: await refused('/etc/hostname'), sibling: await refused(args[2]),
        traversal: await refused(args[0] + '/../../../../etc/hostname'),
        snapshot: { path: snapshot, status: image.status, type: image.headers.get('content-type') },
        url,
      };`, clip, size, sibling);
    assert.equal(answer.error, undefined, answer.error);
    const r = answer.value;
    assert.equal(r.whole.status, 200);
    assert.equal(r.whole.body, bytes.toString('hex'));
    assert.equal(r.whole.type, 'video/mp4');
    assert.equal(r.part.status, 206);
    assert.equal(r.part.range, `bytes 10-19/${size}`);
    assert.equal(r.part.accept, 'bytes');
    assert.equal(r.part.body, bytes.subarray(10, 20).toString('hex'));
    assert.equal(r.tail.status, 206);
    assert.equal(r.tail.body, bytes.subarray(size - 4).toString('hex'));
    assert.equal(r.beyond.status, 416);
    assert.equal(r.beyond.range, `bytes */${size}`);
    for (const key of ['hostname', 'sibling', 'traversal']) assert.notEqual(r[key], 200, key);
    assert.equal(r.snapshot.status, 200, r.snapshot.path);
    assert.equal(r.snapshot.type, 'image/jpeg');

    // The address is a loopback one and works only with the server's token.
    const url = new URL(r.url);
    assert.equal(url.hostname, '127.0.0.1');
    assert.equal((await fetch(url)).status, 200);
    const [, token, encoded] = url.pathname.split('/');
    assert.match(token, /^[0-9a-f]{64}$/);
    const forged = new URL(r.url);
    forged.pathname = `/${'0'.repeat(64)}/${encoded}`;
    assert.equal((await fetch(forged)).status, 403);
  });

  it('plays and seeks the chosen file in the video element', async () => {
    const answer = await inPage(win.session, `
      const video = document.createElement('video');
      video.muted = true;
      const once = (name) => new Promise((resolve, reject) => {
        video.addEventListener(name, resolve, { once: true });
        video.addEventListener('error', () => reject('media error ' + (video.error && video.error.code)), { once: true });
      });
      const loaded = once('loadedmetadata');
      video.src = window.shell.fileUrl(args[0]);
      await loaded;
      const seeked = once('seeked');
      video.currentTime = 0.6;
      await seeked;
      return { duration: video.duration, time: video.currentTime };`, clip);
    assert.equal(answer.error, undefined, answer.error);
    assert.ok(Math.abs(answer.value.duration - 1) < 0.2, `duration ${answer.value.duration}`);
    assert.ok(Math.abs(answer.value.time - 0.6) < 0.2, `time ${answer.value.time}`);
  });

  it('hands dropped files to the page as shell://drag-drop, and serves them', async () => {
    const dropped = path.join(win.work, 'trascinato qui.mp4');
    writeFileSync(dropped, 'dropped bytes');
    await win.session.executeScript(`
      window.__drops = [];
      window.__pageDrops = 0;
      window.shell.listen('shell://drag-drop', (e) => window.__drops.push(e));
      window.addEventListener('drop', () => window.__pageDrops++, true);`);
    // A GTK window drags the file onto ours, with the pointer driven through XTest.
    const source = spawn('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/drag_source.py'), dropped], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const sourceEnded = new Promise((resolve) => source.once('exit', resolve));
    try {
      await new Promise((resolve, reject) => {
        source.stdout.once('data', resolve);
        source.once('exit', () => reject(new Error('drag source ended early')));
      });
      // The pauses pace the gesture as a hand would (GTK starts a drag on motion after a press);
      // what follows waits for the drop itself.
      await sleep(300);
      await xdotool('mousemove', '1250', '200');
      await xdotool('mousedown', '1');
      for (const [x, y] of [[1240, 205], [1200, 220], [1000, 300], [700, 400], [500, 420], [490, 421]]) {
        await sleep(80);
        await xdotool('mousemove', String(x), String(y));
      }
      await sleep(150);
      await xdotool('mouseup', '1');
      const drops = await until('the drop', async () => {
        const seen = await win.session.executeScript('return window.__drops;');
        return seen.length > 0 ? seen : null;
      });
      assert.deepEqual(drops, [
        { event: 'shell://drag-drop', payload: { paths: [dropped], position: { x: 490, y: 421 } } },
      ]);
      assert.equal(await win.session.executeScript('return window.__pageDrops;'), 0, 'no page drop event');
      assert.equal(await win.session.getCurrentUrl(), PAGE_URL, 'the view did not open the file');
      const served = await inPage(win.session, `
        const r = await fetch(window.shell.fileUrl(args[0]));
        return [r.status, await r.text()];`, dropped);
      assert.deepEqual(served.value, [200, 'dropped bytes']);
    } finally {
      source.kill();
      await sourceEnded;
    }
  });

  it('keeps its page: no navigation away, no second window', async () => {
    const answer = await inPage(win.session, `
      const opened = window.open('https://example.invalid/');
      location.href = 'https://example.invalid/';
      await new Promise((r) => setTimeout(r, 500));
      document.querySelector('a.navbar-brand').click();
      await new Promise((r) => setTimeout(r, 500));
      return { opened: opened === null };`);
    assert.equal(answer.error, undefined, answer.error);
    assert.equal(answer.value.opened, true);
    assert.equal(await win.session.getCurrentUrl(), PAGE_URL);
    assert.equal((await win.session.getAllWindowHandles()).length, 1);
  });
});

describe('quitting', { timeout: 120000 }, () => {
  const win = useWindow({ before, after }, { open: false });

  it('closing the window stops the running conversion\'s ffmpeg', async () => {
    const input = await makeClip(path.join(win.work, 'long.mp4'), 20, '640x480');
    const output = path.join(win.work, `quit-${process.pid}.webm`);
    await win.open();
    const answer = await inPage(win.session, `
      const progressed = new Promise((resolve) => window.shell.listen('conversion://progress', resolve));
      await window.shell.invoke('start_conversion', { request: {
        input_path: args[0], output_path: args[1], container: 'webm', hw: 'none', vcodec: 'vp9', acodec: 'opus',
        video_bitrate_kbps: null, audio_bitrate_kbps: null, rate_control: null, pass_count: 1, framerate: null,
        trim_start_seconds: null, trim_end_seconds: null } });
      await progressed;
      return true;`, input, output);
    assert.equal(answer.error, undefined, answer.error);
    // ffmpeg writes a hidden temporary file beside the output, renamed over it only on success.
    const temporary = path.join(win.work, `.quit-${process.pid}.mavrix-`);
    assert.ok((await processesWith(temporary)).length > 0, 'ffmpeg is running');

    await win.session.close();
    const deadline = Date.now() + 10000;
    while ((await processesWith(temporary)).length > 0 && Date.now() < deadline) await sleep(200);
    assert.deepEqual(await processesWith(temporary), [], 'no ffmpeg left after the window closed');
    // Nothing half-written is left: neither the chosen name nor the temporary file.
    const leftovers = () => readdirSync(win.work).filter((name) => name.includes(`quit-${process.pid}`));
    while (leftovers().length > 0 && Date.now() < deadline) await sleep(200);
    assert.deepEqual(leftovers(), []);
  });
});
