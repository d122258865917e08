// Requests that cannot work are refused in the real window before anything runs, with the
// product's Italian text in the log: a pair the container cannot hold, and an output that
// names the input through another path text (a linked folder), chosen in the save dialog.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeClip, until, useWindow } from '../support/window_harness.mjs';

describe('refused requests', { timeout: 240000 }, () => {
  let clip;

  const win = useWindow({ before, after }, {
    setUp: async () => {
      clip = await makeClip(path.join(win.work, 'clip.mp4'), 1);
      symlinkSync(win.work, path.join(win.work, 'collegamento'));
    },
  });
  const { text, value, logLines, click, chooseInput, chooseOutput, select } = win;

  // Starts and waits for the page to log the refusal and return to idle.
  async function startAndReadRefusal() {
    const before = (await logLines()).length;
    await win.session.executeScript(`window.scrollTo(0, 0);`);
    await click('btn-start');
    const line = await until('the refusal in the log', async () =>
      (await logLines()).slice(before).find((l) => l.startsWith('[ui] Errore avvio: ')));
    await until('idle again', async () => (await text('chip-state')) === 'Stato: Idle');
    return line;
  }

  it('names a pair the container cannot hold, and writes nothing', async () => {
    await chooseInput(clip);
    await select('container', 'webm');
    // The form says such a pair as soon as it is chosen (once it knows the input's audio), but
    // changes nothing: the engine refuses it before anything runs.
    await until('the rules applied', () => win.session.executeScript(
      `return document.getElementById('acodec').options[0].title !== '';`));
    await select('vcodec', 'h264');
    const output = path.join(win.work, 'coppia.webm');
    await chooseOutput(output);

    assert.equal(await startAndReadRefusal(), '[ui] Errore avvio: Il contenitore WEBM non supporta il video H.264');
    await select('vcodec', 'vp9');
    await select('acodec', 'mp3');
    assert.equal(await startAndReadRefusal(), "[ui] Errore avvio: Il contenitore WEBM non supporta l'audio MP3");
    await select('acodec', 'copy');
    assert.equal(
      await startAndReadRefusal(),
      "[ui] Errore avvio: Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare",
    );
    assert.equal(existsSync(output), false);
    assert.deepEqual(readdirSync(win.work).filter((name) => name.startsWith('.')), []);
  });

  it('refuses an output that is the input reached through a linked folder', async () => {
    const before = readFileSync(clip);
    await chooseInput(clip);
    await select('container', 'mp4');
    await select('vcodec', 'h264');
    await select('acodec', 'copy');
    const sameFile = path.join(win.work, 'collegamento', 'clip.mp4');
    await chooseOutput(sameFile);
    assert.notEqual(await value('output-path'), await value('input-path'));

    assert.equal(await startAndReadRefusal(), '[ui] Errore avvio: Il file di output coincide con il file di input');
    assert.deepEqual(readFileSync(clip), before, 'the input is untouched');
    assert.deepEqual(readdirSync(win.work).filter((name) => name.startsWith('.')), []);
  });
});
