// What a new user meets, in the real window: a size limit that never enlarges a small clip,
// a cleared size that gives the bitrate back, a queue that refuses what a start would, a damaged
// file named as such (asked before queueing, its failure told in ffmpeg's words on its row), and
// the overwrite question's safe default.
import assert from 'node:assert/strict';
import { statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeClip, until, useWindow } from './harness.mjs';

const LIGHT_SHARE = 'Condivisione leggera (MP4, 720p, 25 MB)';
const UNREADABLE = 'Il file non sembra un video leggibile: non se ne ricava la durata';

describe('a new user in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { value, text, logLines, click, openPanel, chooseInput, select } = win;
  const exec = (script, ...args) => win.session.executeScript(script, ...args);
  const status = () => text('status-message');

  it('keeps a small clip about its size under "Condivisione leggera", and says it is under', async () => {
    const clip = await makeClip(path.join(win.work, 'corto.mp4'), 3);
    await chooseInput(clip);
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=')));
    await openPanel('advanced-collapse');
    const typed = await value('vbitrate');
    await select('destination-select', LIGHT_SHARE);
    await until('the note', async () => (await text('target-size-note')) === 'Il file è già sotto 25 MB: nessun aumento di bitrate');
    await click('btn-start');
    await until('the end of the conversion', async () => (await logLines()).includes('Conversione completata'), 120000, 250);
    const output = await value('output-path');
    const ratio = statSync(output).size / statSync(clip).size;
    // Filling 25 MB would have made it about a hundred times larger.
    assert.ok(ratio < 2, `output ${ratio.toFixed(2)} times the source`);

    // Clearing the size gives back the bitrate the form had, with one pass.
    await exec(`const f = document.getElementById('target-size'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
    await until('the bitrate back', async () => (await value('vbitrate')) === typed);
    assert.equal(await value('passes'), '1');
  });

  it('refuses at "Aggiungi alla coda" the two passes a start would refuse', async () => {
    await select('rcmode', 'vbr');
    await select('passes', '2');
    await exec(`const f = document.getElementById('vbitrate'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click('btn-queue-add');
    await until('the refusal', async () => (await status()).startsWith('Errore coda'));
    assert.equal(await status(), 'Errore coda: Per 2 pass è necessario impostare un bitrate video');
    assert.equal(await exec(`return document.querySelectorAll('#queue-list > li').length;`), 0);
    await select('passes', '1');
  });

  it('names a damaged file, asks with Annulla focused before queueing it, and its row says why it failed', async () => {
    const damaged = path.join(win.work, 'rotto.mp4');
    writeFileSync(damaged, Buffer.alloc(4096, 0x5a));
    await chooseInput(damaged);
    await until('the file line', async () => (await text('file-summary')).startsWith(UNREADABLE));
    assert.equal(await status(), UNREADABLE);

    await click('btn-queue-add');
    await until('the question', async () => exec(
      `return document.getElementById('confirm-modal').classList.contains('show') && document.activeElement?.id === 'btn-confirm-cancel';`));
    await click('btn-confirm-ok');
    await until('the queued item', async () => exec(`return document.querySelectorAll('#queue-list > li').length === 1;`));
    // The question's backdrop fades out after the answer; a click meanwhile lands on it.
    await until('the question gone', async () => exec(
      `const m = document.getElementById('confirm-modal');
       return !m.classList.contains('show') && getComputedStyle(m).display === 'none' && !document.querySelector('.modal-backdrop');`));
    await click('btn-queue-start');
    const title = await until('the failed row', async () => exec(
      `const li = document.querySelector('#queue-list > li'); return li && li.getAttribute('title');`), 120000, 250);
    assert.match(title, /Invalid data found when processing input \(ffmpeg terminato con codice: exit status: 1\)$/);
  });
});
