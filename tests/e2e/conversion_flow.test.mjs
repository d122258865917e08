// The road of a conversion in the real window: choose a clip and the output through the
// real GTK dialogs, see duration and estimate, convert in two passes and check the output
// with ffprobe; then trim with the preview, cancel a run and convert the trimmed range.
// Screenshots of the idle, running and done window go to $MAVRIX_E2E_SHOTS when set.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { By, Origin } from 'selenium-webdriver';

import { makeClip, probeOutput, until, useWindow } from '../support/window_harness.mjs';

describe('the road of a conversion', { timeout: 300000 }, () => {
  let shots;

  const win = useWindow({ before, after }, {
    setUp: async () => {
      shots = process.env.MAVRIX_E2E_SHOTS || null;
      if (shots) mkdirSync(shots, { recursive: true });
    },
  });
  const { text, value, logLines, click, openPanel, chooseInput, chooseOutput, select } = win;

  async function screenshot(name) {
    const png = Buffer.from(await win.session.takeScreenshot(), 'base64');
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    if (shots) writeFileSync(path.join(shots, `${name}.png`), png);
  }

  // Records every text the percentage and the status chip show from now on.
  const recordRun = () => win.session.executeScript(`
    window.__seen = [];
    const label = document.getElementById('progress-label');
    const chip = document.getElementById('chip-state');
    const note = () => window.__seen.push([chip.textContent, label.textContent]);
    window.__recorder && window.__recorder.disconnect();
    window.__recorder = new MutationObserver(note);
    for (const el of [label, chip]) window.__recorder.observe(el, { childList: true, characterData: true, subtree: true });`);

  it('converts a clip chosen and saved through the dialogs, in two passes', async () => {
    const clip = await makeClip(path.join(win.work, 'prova clip.mp4'), 10, '640x480');
    const output = path.join(win.work, 'risultato finale.mp4');

    assert.deepEqual(
      [await text('chip-state'), await text('btn-start'), await text('est-size'), await text('progress-label')],
      ['Stato: Idle', 'Avvia', '-', '0%'],
    );
    assert.match(await text('chip-ffmpeg'), /^FFmpeg: \S/);
    await screenshot('idle');

    await chooseInput(clip);
    // Duration and estimate: the probe's line, the end of the trim range, a size.
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=')));
    const probeLine = (await logLines()).find((l) => l.startsWith('[ui] probe_media: '));
    assert.match(probeLine, /^\[ui\] probe_media: durata=0:10 size=\d+(\.\d+)? (KB|MB) bitrate=\d+ kb\/s$/);
    assert.match(await text('est-size'), /^\d+(\.\d+)? (KB|MB)$/);
    assert.equal(await text('trim-end-label'), '0:10');
    assert.equal(await value('output-path'), path.join(win.work, 'prova clip_MavrixConverted.mp4'));

    await chooseOutput(output);
    await openPanel('advanced-collapse');
    await select('passes', '2');
    await openPanel('log-collapse');

    await recordRun();
    await win.session.executeScript(`window.scrollTo(0, 0);`);
    await click('btn-start');
    assert.equal(await text('chip-state'), 'Stato: In corso', (await logLines()).join('\n'));
    assert.equal(await text('btn-start'), 'Converto');
    assert.equal(await win.session.findElement(By.id('btn-cancel')).isEnabled(), true);
    await screenshot('running');

    await until('the end of the conversion', async () => (await text('chip-state')) !== 'Stato: In corso', 120000);
    const seen = await win.session.executeScript('return window.__seen;');
    assert.equal(await text('chip-state'), 'Stato: Convertito', (await logLines()).slice(-5).join('\n'));
    assert.deepEqual(
      [await text('btn-start'), await text('progress-label'), await win.session.findElement(By.id('btn-cancel')).isEnabled()],
      ['Convertito', '100%', false],
    );
    const percents = seen.filter(([chip]) => chip === 'Stato: In corso').map(([, label]) => Number.parseInt(label, 10));
    assert.ok(percents.some((p) => p > 0 && p < 100), `intermediate progress shown: ${percents.join(' ')}`);
    assert.deepEqual(seen.at(-1), ['Stato: Convertito', '100%']);
    assert.match(await text('progress-time'), /^\d+:\d\d$/);

    const lines = await logLines();
    for (const line of [`[ui] Avvio conversione: ${clip}`, 'Pass 1/2', 'Pass 2/2', 'Conversione completata']) {
      assert.ok(lines.includes(line), `log holds ${line}`);
    }
    await win.session.executeScript(`window.scrollTo(0, document.body.scrollHeight);`);
    await screenshot('done');

    const result = await probeOutput(output);
    assert.match(result.format, /mp4/);
    assert.deepEqual(result.codecs, ['video:h264', 'audio:aac']);
    assert.ok(Math.abs(result.duration - 10) < 0.3, `output lasts ${result.duration} s`);
    assert.ok(Math.abs(result.frames - 250) <= 2, `${result.frames} frames`);
  });

  it('trims with the preview, cancels a run, and converts the trimmed range', async () => {
    const clip = await makeClip(path.join(win.work, 'lungo.mp4'), 20, '640x480');
    const output = path.join(win.work, 'tagliato.mov');

    await chooseInput(clip);
    // The probe sees 20 s; the range starts as the whole new clip.
    await until('the duration', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:20 ')));
    await select('container', 'mov');
    await chooseOutput(output);
    const wholeEstimate = await text('est-size');

    await openPanel('trim-collapse');
    const enable = await win.session.findElement(By.id('trim-enable'));
    await enable.click();
    assert.equal(await enable.isSelected(), true);

    // Drag both handles with the pointer: the start to 5 s, the end to 15 s.
    const bar = await win.session.executeScript(`
      const range = document.querySelector('.trim-range');
      range.scrollIntoView({ block: 'center', behavior: 'instant' });
      const box = document.querySelector('.trim-track').getBoundingClientRect();
      const handle = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return b.left + b.width / 2; };
      return { left: box.left, width: box.width, y: box.top + box.height / 2,
               start: handle('trim-handle-start'), end: handle('trim-handle-end') };`);
    const xOf = (seconds) => Math.round(bar.left + (seconds / 20) * bar.width);
    const y = Math.round(bar.y);
    await win.session.actions({ async: true })
      .move({ x: Math.round(bar.start), y, origin: Origin.VIEWPORT }).press()
      .move({ x: xOf(2), y, origin: Origin.VIEWPORT })
      .move({ x: xOf(5), y, origin: Origin.VIEWPORT }).release()
      .perform();
    await win.session.actions({ async: true })
      .move({ x: Math.round(bar.end), y, origin: Origin.VIEWPORT }).press()
      .move({ x: xOf(18), y, origin: Origin.VIEWPORT })
      .move({ x: xOf(15), y, origin: Origin.VIEWPORT }).release()
      .perform();

    const trim = await win.session.executeScript(`return {
      start: Number(document.getElementById('trim-start').value),
      end: Number(document.getElementById('trim-end').value),
      labels: [document.getElementById('trim-start-label').textContent, document.getElementById('trim-end-label').textContent],
    };`);
    assert.ok(Math.abs(trim.start - 5) <= 0.1, `start ${trim.start}`);
    assert.ok(Math.abs(trim.end - 15) <= 0.1, `end ${trim.end}`);
    // The preview shows the frame at the last handle moved, in the video element or as a snapshot.
    const preview = await until('the preview at the end handle', () => win.session.executeScript(`
      const video = document.getElementById('trim-preview');
      const image = document.getElementById('trim-preview-img');
      if (!video.hidden && video.readyState >= 2 && Math.abs(video.currentTime - arguments[0]) < 0.3) return 'video';
      if (!image.hidden && image.complete && image.naturalWidth > 0) return 'snapshot';
      return null;`, trim.end), 15000);
    assert.ok(['video', 'snapshot'].includes(preview));
    assert.notEqual(await text('est-size'), wholeEstimate, 'the estimate follows the trimmed range');
    await screenshot('trimmed');

    // A slow encode, cancelled once it is under way (H.265: MOV holds no VP9, which the
    // pre-flight refuses).
    await openPanel('advanced-collapse');
    await select('vcodec', 'hevc');
    await select('passes', '1');
    await openPanel('log-collapse');
    await click('btn-start');
    assert.equal(await text('chip-state'), 'Stato: In corso');
    await until('progress', async () => (await logLines()).some((l) => /^frame=|time=|Press \[q\]/.test(l))
      || (await text('progress-label')) !== '0%', 60000);
    await click('btn-cancel');
    // A cancelled run ends idle; its bar stays where it stopped, turned dark, and the card's
    // caption reads "Annullato".
    await until('the cancelled run to end', async () => (await text('progress-state')) === 'Annullato', 60000);
    const ended = await win.session.executeScript(`const bar = document.getElementById('progress-bar');
      return [document.getElementById('chip-state').textContent, bar.classList.contains('bg-dark'),
        bar.style.width, document.getElementById('progress-label').textContent];`);
    assert.deepEqual(ended.slice(0, 2), ['Stato: Idle', true]);
    assert.equal(Math.round(parseFloat(ended[2])) + '%', ended[3]);
    const lines = (await logLines()).slice((await logLines()).lastIndexOf(`[ui] Avvio conversione: ${clip}`));
    assert.ok(lines.includes('[ui] Annullamento richiesto.'), lines.join('\n'));
    // The job's end (the error event's text) may arrive before or after the command's answer.
    assert.ok(lines.some((l) => !l.startsWith('[ui] ') && /annullamento/i.test(l)), lines.join('\n'));
    assert.deepEqual(
      [await text('btn-start'), await win.session.findElement(By.id('btn-cancel')).isEnabled()],
      ['Avvia', false],
    );
    // Nothing of the cancelled run is left: no output, no temporary file beside it.
    await until('the temporary file to go', () => readdirSync(win.work).every((name) => !name.startsWith('.')), 10000);
    assert.equal(existsSync(output), false);

    // The same trimmed range, now in a quick codec, to the end.
    await select('vcodec', 'h264');
    await click('btn-start');
    await until('the trimmed conversion', async () => (await text('chip-state')) !== 'Stato: In corso', 120000);
    assert.equal(await text('chip-state'), 'Stato: Convertito', (await logLines()).slice(-5).join('\n'));
    const result = await probeOutput(output);
    assert.match(result.format, /mov/);
    assert.deepEqual(result.codecs, ['video:h264', 'audio:aac']);
    const length = trim.end - trim.start;
    assert.ok(Math.abs(result.duration - length) < 0.3, `output lasts ${result.duration} s for ${JSON.stringify(trim)}`);
    assert.ok(Math.abs(result.frames - length * 25) <= 2, `${result.frames} frames for ${length} s at 25 fps`);
  });
});
