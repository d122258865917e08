// The queue in the real window: three files chosen at once in the real dialog (one of them no
// video), run with "Avvia coda"; the window killed during the second item and started again
// on the same user folders: the queue comes back with that item "Interrotto", and "Riprova"
// converts it. Outputs are checked with ffprobe.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  answerFileChooserWithAll,
  appsOf,
  makeClip,
  probeOutput,
  processesWith,
  until,
  useWindow,
} from '../support/window_harness.mjs';

describe('the queue in the window', { timeout: 600000 }, () => {
  let folder;
  const files = {};

  // Both starts of the window share the user folders, as a restart does.
  const win = useWindow({ before, after }, {
    setUp: async () => {
      folder = path.join(win.work, 'scelti');
      mkdirSync(folder);
      // Listed by name in the dialog, so the queue takes them in this order. The second is long
      // enough to be caught while it runs.
      files.first = await makeClip(path.join(folder, 'a-primo.mp4'), 4);
      files.second = await makeClip(path.join(folder, 'b-secondo lungo.mp4'), 60, '640x480');
      files.broken = path.join(folder, 'c-non è un video.mp4');
      writeFileSync(files.broken, 'questo file non contiene un video\n');
    },
  });
  const { text, value, logLines, click, openPanel } = win;

  // The rows of the "Coda" card: [file name, state text, title].
  const rows = () => win.session.executeScript(`
    return [...document.querySelectorAll('#queue-list > li')].map((li) => [
      li.querySelector('.queue-item-name').textContent,
      li.querySelector('.queue-item-state').textContent,
      li.getAttribute('title')]);`);
  const states = async () => (await rows()).map(([, state]) => state);

  const outputOf = (input) => input.replace(/\.mp4$/, '_MavrixConverted.mp4');

  it('queues three files chosen at once in the dialog and loads the first into the form', async () => {
    await win.session.executeScript('window.scrollTo(0, 0);');
    await click('btn-input');
    await answerFileChooserWithAll('Seleziona un video', folder);
    await until('three queue items', async () => (await rows()).length === 3).catch(async (error) => {
      // What the chooser gave instead tells whether the keys reached it as meant.
      throw new Error(`${error.message}: the queue ${JSON.stringify(await rows())}, the form ${await value('input-path')}`);
    });
    assert.deepEqual(await rows(), [
      ['a-primo.mp4', 'In attesa', null],
      ['b-secondo lungo.mp4', 'In attesa', null],
      ['c-non è un video.mp4', 'In attesa', null],
    ]);
    assert.equal(await win.session.executeScript(`return document.getElementById('queue-collapse').classList.contains('show');`), true);
    // The first file is in the form exactly as one chosen file is.
    await until('the probe of the first file', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:04 ')));
    assert.equal(await value('input-path'), files.first);
    assert.equal(await value('output-path'), outputOf(files.first));
    assert.equal(await text('trim-end-label'), '0:04');

    // The queue is in its file already.
    const saved = JSON.parse(readFileSync(path.join(win.userDirs.env.XDG_DATA_HOME, 'mavrix-video-converter/queue.json'), 'utf8'));
    assert.deepEqual(saved.items.map((item) => [item.request.input_path, item.request.output_path, item.state]), [
      [files.first, outputOf(files.first), 'waiting'],
      [files.second, outputOf(files.second), 'waiting'],
      [files.broken, outputOf(files.broken), 'waiting'],
    ]);
  });

  it('comes back after the window is killed during the second item, and Riprova converts it', async () => {
    await openPanel('log-collapse');
    await click('btn-queue-start');
    // The first converted, the second under way with some progress shown in its row.
    await until('the second item running', async () => {
      const [first, second] = await states();
      return first === 'Convertito' && /^In corso [1-9]\d*%$/.test(second);
    }, 180000, 50);
    // The item is followed on its row and in the status line; the form's run display is the
    // form's own.
    assert.equal(await text('chip-state'), 'Stato: Idle');
    assert.match(await text('status-run'), /^b-secondo lungo\.mp4 · \d+%/);
    const apps = await appsOf(win.driver);
    assert.equal(apps.length, 1, 'one window runs');
    process.kill(apps[0], 'SIGKILL');
    await win.close({ quietly: true });
    // The encoder dies with the window.
    await until('no encoder left', async () => (await processesWith(`-i ${files.second}`)).length === 0, 30000);

    await win.open();
    await until('the queue back', async () => (await rows()).length === 3);
    assert.deepEqual(await states(), ['Convertito', 'Interrotto', 'In attesa']);
    assert.equal(await win.session.executeScript(`return document.getElementById('queue-collapse').classList.contains('show');`), true);
    assert.equal(await text('chip-state'), 'Stato: Idle');

    await win.session.executeScript(`
      const button = document.querySelectorAll('#queue-list > li')[1].querySelector('[data-action="retry"]');
      button.scrollIntoView({ block: 'center', behavior: 'instant' });`);
    await (await win.session.findElement({ css: '#queue-list > li:nth-child(2) [data-action="retry"]' })).click();
    await until('the second item waiting again', async () => (await states())[1] === 'In attesa');
    await openPanel('log-collapse');
    await click('btn-queue-start');
    await until('the end of the run', async () => (await logLines()).some((l) => l.startsWith('[ui] Coda terminata: ')), 240000);

    const lines = await logLines();
    assert.ok(lines.includes(`[ui] Avvio conversione: ${files.second}`), lines.join('\n'));
    assert.ok(lines.includes(`[ui] Avvio conversione: ${files.broken}`), lines.join('\n'));
    assert.equal(lines.find((l) => l.startsWith('[ui] Coda terminata: ')), '[ui] Coda terminata: 1 convertito, 1 con errore.');
    const final = await rows();
    assert.deepEqual(final.map(([name, state]) => [name, state]), [
      ['a-primo.mp4', 'Convertito'],
      ['b-secondo lungo.mp4', 'Convertito'],
      ['c-non è un video.mp4', 'Errore'],
    ]);
    assert.match(final[2][2] ?? '', /\S/, 'the failure text is the row\'s title');
    assert.equal(existsSync(outputOf(files.broken)), false);

    // Both outputs play: the whole clip, every frame, video and audio.
    for (const [input, seconds] of [[files.first, 4], [files.second, 60]]) {
      const result = await probeOutput(outputOf(input));
      assert.match(result.format, /mp4/);
      assert.deepEqual(result.codecs, ['video:h264', 'audio:aac']);
      assert.ok(Math.abs(result.duration - seconds) < 0.3, `${input}: ${result.duration} s`);
      assert.ok(Math.abs(result.frames - seconds * 25) <= 2, `${input}: ${result.frames} frames`);
    }
  });
});
