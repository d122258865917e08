// What makes the window trusted, in the real window with the real engine: a start refused before
// any question, an unreadable file asked about before "Avvia" starts it and its failure told in
// ffmpeg's words, "Apri cartella" failing said on the status line with the folder, and an opened
// panel or log shown clear of the held action row and the status line.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { By } from 'selenium-webdriver';

import { makeClip, until, useWindow } from '../support/window_harness.mjs';

describe('a window that can be trusted', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { value, text, logLines, click, openPanel, chooseInput, select } = win;
  const exec = (script, ...args) => win.session.executeScript(script, ...args);
  const status = () => text('status-message');
  const kind = () => exec(`return document.getElementById('status-message').dataset.kind ?? null;`);
  const typeInto = (id, typed) => exec(
    `const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true }));`,
    id, typed);
  const questionShown = () => exec(`return document.getElementById('confirm-modal').classList.contains('show');`);
  const dialogGone = () => exec(
    `const m = document.getElementById('confirm-modal');
     return !m.classList.contains('show') && getComputedStyle(m).display === 'none' && !document.querySelector('.modal-backdrop');`);
  // The probe of this very file has answered (the log says so after its choice).
  const probed = (file) => until(`${file} probed`, async () => {
    const lines = await logLines();
    return lines.slice(lines.lastIndexOf(`[ui] File selezionato: ${file}`) + 1).some((l) => l.startsWith('[ui] probe_media:'));
  });

  it('refuses what the engine would refuse before asking to replace the output', async () => {
    const clip = await makeClip(path.join(win.work, 'breve.mp4'), 1);
    await chooseInput(clip);
    await probed(clip);
    const output = path.join(win.work, 'esistente.mp4');
    writeFileSync(output, 'il file di prima\n');
    await typeInto('output-path', output);
    await openPanel('advanced-collapse');
    // [case, set the form, the refusal's start, set it back]
    const cases = [
      ['a size no picture fits', () => typeInto('target-size', '0.001'), 'Errore avvio: Dimensione massima non raggiungibile', () => typeInto('target-size', '')],
      ['a pair the container refuses', () => select('container', 'webm'), 'Errore avvio: Il contenitore WEBM non supporta', () => select('container', 'mp4')],
    ];
    for (const [name, set, refusal, reset] of cases) {
      await set();
      await typeInto('output-path', output);
      await click('btn-start');
      await until(`the refusal of ${name}`, async () => (await status()).startsWith(refusal));
      assert.equal(await kind(), 'error', name);
      assert.equal(await questionShown(), false, name);
      assert.equal(readFileSync(output, 'utf8'), 'il file di prima\n', name);
      await reset();
    }
    // With nothing to refuse, the question comes (and "Annulla" keeps the file).
    await typeInto('output-path', output);
    await click('btn-start');
    await until('the question', questionShown);
    await click('btn-confirm-cancel');
    await until('the question gone', dialogGone);
    assert.equal(readFileSync(output, 'utf8'), 'il file di prima\n');
  });

  it('says on the status line, with the folder, that "Apri cartella" could not open it', async () => {
    // This machine has no file manager: the desktop has no handler for folders.
    const clip = await makeClip(path.join(win.work, 'buono.mp4'), 1);
    await chooseInput(clip);
    await probed(clip);
    const output = path.join(win.work, 'buono-out.mp4');
    await typeInto('output-path', output);
    await click('btn-start');
    await until('the end', async () => ['success', 'error'].includes(await kind()) && !(await questionShown()), 120000, 250)
      .catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify([await status(), await kind(), await questionShown(), await text('chip-state'), (await logLines()).slice(-5)])}`));
    assert.equal(await status(), 'Conversione completata: buono-out.mp4');
    await click('status-action');
    const said = await until('the failure', async () => ((await kind()) === 'error' ? status() : null));
    // The folder as the engine resolved it (the work folder may lie behind a link).
    assert.match(said, /^Apri cartella: Impossibile aprire la cartella \/\S+: \S/);
    assert.ok(said.includes(`${path.basename(win.work)}: `), said);
  });

  it('asks before starting an unreadable file, and names its failure in ffmpeg\'s words', async () => {
    // An MP4 cut short: its index, written last, is missing.
    const whole = await makeClip(path.join(win.work, 'intero.mp4'), 1);
    const cut = path.join(win.work, 'cut.mp4');
    const bytes = readFileSync(whole);
    writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length / 2)));
    await chooseInput(cut);
    await until('the file line', async () => (await text('file-summary')).startsWith('Il file non sembra un video leggibile'));
    await typeInto('output-path', path.join(win.work, 'cut-out.mp4'));

    await click('btn-start');
    await until('the question', async () => (await questionShown())
      && (await text('confirm-modal')).includes('Il file non sembra un video leggibile: non se ne ricava la durata. Convertirlo comunque?'));
    await click('btn-confirm-cancel');
    await until('not started', async () => (await status()) === 'Conversione non avviata: cut.mp4');
    await until('the question gone', dialogGone);
    assert.equal((await logLines()).some((l) => l === `[ui] Avvio conversione: ${cut}`), false);

    await click('btn-start');
    await until('the question again', questionShown);
    await click('btn-confirm-ok');
    const said = await until('the failure', async () => ((await kind()) === 'error' ? status() : null), 120000, 250);
    // ffmpeg's own reason before its exit status, not the status alone.
    assert.match(said, /^cut\.mp4: \S.* \(ffmpeg terminato con codice: exit status: \d+\)$/);
    await until('the question gone', dialogGone);
  });

  it('scrolls an opened panel clear of the held row and the status line, and opens the log at its latest line', async () => {
    // How far a panel's box reaches under the action row (while beside it) or the status line.
    const under = (id) => exec(`
      const box = document.getElementById(arguments[0]).getBoundingClientRect();
      const row = document.querySelector('.action-row').getBoundingClientRect();
      const line = document.getElementById('status-line').getBoundingClientRect();
      const floor = box.bottom > row.top && box.top < row.bottom ? Math.min(row.top, line.top) : line.top;
      const card = document.getElementById(arguments[0]).closest('.card').getBoundingClientRect();
      return { under: Math.max(0, box.bottom - floor), cardTop: card.top };`, id);
    for (const id of ['trim-collapse', 'log-collapse']) {
      await exec(`const el = document.getElementById(arguments[0]); if (el.classList.contains('show')) bootstrap.Collapse.getOrCreateInstance(el).hide();`, id);
      await until(`${id} closed`, () => exec(`const el = document.getElementById(arguments[0]); return !el.classList.contains('show') && !el.classList.contains('collapsing');`, id));
      // Its toggle just above the status line, as when the user has scrolled down to it.
      const toggle = await win.session.findElement(By.css(`[data-bs-target="#${id}"]`));
      // (just above where the action row is held, so that nothing covers the toggle itself).
      await exec(`const t = arguments[0]; const line = document.getElementById('status-line').getBoundingClientRect();
        const row = document.querySelector('.action-row').getBoundingClientRect();
        window.scrollBy({ top: t.getBoundingClientRect().bottom - (line.top - row.height) + 4, behavior: 'instant' });`, toggle);
      // Pressed as a keyboard user would: nothing else is under the pointer's question.
      await exec(`arguments[0].click();`, toggle);
      await until(`${id} open and clear`, async () => {
        const seen = await under(id);
        const open = await exec(`const el = document.getElementById(arguments[0]); return el.classList.contains('show') && !el.classList.contains('collapsing');`, id);
        // Clear of both, or, taller than the room, shown from its card's top.
        return open && (seen.under < 1 || seen.cardTop >= 0 && seen.cardTop < 40);
      });
    }
    const end = await exec(`const log = document.getElementById('log-shell');
      return { lines: log.textContent.split('\\n').filter(Boolean).length, atEnd: log.scrollTop + log.clientHeight >= log.scrollHeight - 1 };`);
    assert.ok(end.lines > 5, JSON.stringify(end));
    assert.equal(end.atEnd, true);
  });
});
