// The trim range, a refused start and the snapshot preview in the real window: a second,
// longer file is converted whole with "Trim" on; a start refused during a run leaves
// "Annulla" able to stop the job; a quick drag over a file the web view cannot play ends
// on the still frame of the handle's last position.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { Origin } from 'selenium-webdriver';

import { ffmpegBinary, inPage, makeClip, probeOutput, processesWith, until, useWindow } from '../support/window_harness.mjs';

const run = promisify(execFile);

// A clip in a codec this web view does not play (Ut Video in Matroska) but ffmpeg reads:
// the trim preview falls back to snapshots. Full HD, so each snapshot takes ffmpeg a while.
async function makeUnplayableClip(file, seconds) {
  await run(ffmpegBinary, [
    '-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=25:duration=${seconds}`,
    '-c:v', 'utvideo', '-pix_fmt', 'yuv420p', file,
  ]);
  return file;
}

describe('trim, refused start and snapshot preview', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { text, value, logLines, enabled, click, openPanel, chooseInput, chooseOutput, select } = win;

  const probed = (duration) => until(`the probe of a ${duration} file`, async () =>
    (await logLines()).some((l) => l.startsWith(`[ui] probe_media: durata=${duration} `)));

  async function tickTrim() {
    await openPanel('trim-collapse');
    await until('the trim editor', () => enabled('trim-enable'));
    if (!(await win.session.executeScript(`return document.getElementById('trim-enable').checked;`))) {
      await click('trim-enable');
    }
  }

  // A test that failed midway leaves no job running into the next one.
  afterEach(async () => {
    await win.session?.executeScript(`window.shell.invoke('cancel_conversion', {});`).catch(() => {});
  });

  it('converts the whole of a 20 s file chosen after a 10 s one with "Trim" on', async () => {
    const ten = await makeClip(path.join(win.work, 'dieci.mp4'), 10);
    const twenty = await makeClip(path.join(win.work, 'venti.mp4'), 20);
    const output = path.join(win.work, 'venti intero.mp4');

    await chooseInput(ten);
    await probed('0:10');
    await tickTrim();
    assert.deepEqual([await text('trim-start-label'), await text('trim-end-label')], ['0:00', '0:10']);

    await chooseInput(twenty);
    await probed('0:20');
    assert.deepEqual([await text('trim-start-label'), await text('trim-end-label')], ['0:00', '0:20']);
    assert.equal(await value('trim-end'), '20');
    await chooseOutput(output);

    await click('btn-start');
    await until('the conversion', async () => (await text('chip-state')) !== 'Stato: In corso', 120000);
    assert.equal(await text('chip-state'), 'Stato: Convertito', (await logLines()).slice(-5).join('\n'));
    const result = await probeOutput(output);
    assert.ok(Math.abs(result.duration - 20) < 0.3, `output lasts ${result.duration} s`);
  });

  it('keeps "Annulla" on after a start refused during a run, and it still stops the job', async () => {
    // Long enough in VP9 to be still running after the dialogs below.
    const long = await makeClip(path.join(win.work, 'lungo.mp4'), 60, '640x480');
    const other = await makeClip(path.join(win.work, 'altro.mp4'), 2);
    const output = path.join(win.work, 'lungo.mkv');

    await chooseInput(long);
    await probed('1:00');
    await select('container', 'mkv');
    await chooseOutput(output);
    await openPanel('advanced-collapse');
    await select('vcodec', 'vp9');
    await openPanel('log-collapse');
    await click('btn-start');
    await until('progress', async () => (await text('progress-label')) !== '0%', 60000);
    assert.ok((await processesWith(long)).length > 0, 'ffmpeg runs');

    // A new file during the run: the status reads idle while the job goes on.
    await chooseInput(other);
    await probed('0:02');
    assert.deepEqual([await text('chip-state'), await enabled('btn-cancel')], ['Stato: Idle', true]);

    await click('btn-start');
    await until('the refusal', async () => (await logLines()).includes('[ui] Errore avvio: Conversione già in corso'));
    assert.deepEqual([await text('chip-state'), await text('btn-start'), await enabled('btn-cancel')], ['Stato: Idle', 'Avvia', true]);
    assert.ok((await processesWith(long)).length > 0, 'the job goes on');

    await click('btn-cancel');
    await until('the job to end', async () => !(await enabled('btn-cancel')), 60000);
    const lines = await logLines();
    assert.ok(lines.includes('[ui] Annullamento richiesto.'), lines.slice(-8).join('\n'));
    await until('ffmpeg to end', async () => (await processesWith(long)).length === 0, 15000);
  });

  it('ends a quick drag over an unplayable file on the snapshot of the last position', async () => {
    const clip = await makeUnplayableClip(path.join(win.work, 'non riproducibile.mkv'), 10);
    await chooseInput(clip);
    await probed('0:10');
    await tickTrim();

    // The video element gives up on the file; the first snapshot shows the start.
    const snapshotShown = () => win.session.executeScript(`
      const image = document.getElementById('trim-preview-img');
      return !image.hidden && image.complete && image.naturalWidth > 0 ? decodeURIComponent(image.src) : null;`);
    const first = await until('the first snapshot', snapshotShown, 30000);
    assert.match(first, /vexo_trim_\d+_0\.jpg$/);
    assert.equal(await win.session.executeScript(`return document.getElementById('trim-preview').hidden;`), true);

    // Press on the start handle, stop at 2 s long enough for its snapshot to be asked
    // for, then go on to 7 s and let go while that snapshot is still being made.
    const bar = await win.session.executeScript(`
      document.querySelector('.trim-range').scrollIntoView({ block: 'center', behavior: 'instant' });
      const box = document.querySelector('.trim-track').getBoundingClientRect();
      const handle = document.getElementById('trim-handle-start').getBoundingClientRect();
      return { left: box.left, width: box.width, y: box.top + box.height / 2, start: handle.left + handle.width / 2 };`);
    const xOf = (seconds) => Math.round(bar.left + (seconds / 10) * bar.width);
    const y = Math.round(bar.y);
    await win.session.actions({ async: true })
      .move({ x: Math.round(bar.start), y, origin: Origin.VIEWPORT, duration: 0 }).press()
      .move({ x: xOf(2), y, origin: Origin.VIEWPORT, duration: 20 })
      .pause(200)
      .move({ x: xOf(7), y, origin: Origin.VIEWPORT, duration: 20 }).release()
      .perform();
    assert.ok(Math.abs(Number(await value('trim-start')) - 7) <= 0.1, `start at ${await value('trim-start')}`);

    // Snapshots are made for the nearest half second: 7 s is the frame named 7000.
    await until('the snapshot of 7 s', async () => /_7000\.jpg$/.test((await snapshotShown()) ?? ''), 30000);
    // No answer of an earlier position comes after it. Commands are answered one at a time in
    // call order, so once a command sent now has its answer, the page has had the answer of
    // every snapshot asked for before it.
    const roundTrip = await inPage(win.session, `
      await window.shell.invoke('ffmpeg_info', {});
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));`);
    assert.equal(roundTrip.error, undefined, roundTrip.error);
    assert.match(decodeURIComponent(await win.session.executeScript(
      `return document.getElementById('trim-preview-img').src;`)), /_7000\.jpg$/);
    assert.match(await snapshotShown(), /_7000\.jpg$/);
    assert.equal(await text('trim-start-label'), '0:07');
  });
});
