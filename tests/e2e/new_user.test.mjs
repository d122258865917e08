// What a new user meets, in the real window: a size limit that never enlarges a small clip,
// a cleared size or "Nessuna destinazione" that gives the fields back, a queue that refuses what
// a start would, a damaged file named as such (asked before queueing, its failure named on the
// status line while the next item runs, told in ffmpeg's words on its row), a cancel whose last word is
// "Annullato", the overwrite question's safe default, the small things on show, and no refused
// state remembered across a restart.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { By, Key } from 'selenium-webdriver';

import { ffmpegBinary, makeClip, until, useWindow } from '../support/window_harness.mjs';

const run = promisify(execFile);
const LIGHT_SHARE = 'Condivisione leggera (MP4, 720p, 25 MB)';
const UNREADABLE = 'Il file non sembra un video leggibile: non se ne ricava la durata';

describe('a new user in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { value, text, logLines, click, openPanel, chooseInput, select } = win;
  const exec = (script, ...args) => win.session.executeScript(script, ...args);
  const status = () => text('status-message');
  const fields = (ids) => exec(`return arguments[0].map((id) => document.getElementById(id).value);`, ids);
  const typeInto = (id, typed) => exec(
    `const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event('input', { bubbles: true }));`,
    id, typed);
  const dialogGone = (id) => exec(
    `const m = document.getElementById(arguments[0]);
     return !m.classList.contains('show') && getComputedStyle(m).display === 'none' && !document.querySelector('.modal-backdrop');`, id);
  // Every status line the page shows from now on, as [run, message, kind].
  const recordStatusLine = () => exec(`
    window.__statusSeen = [];
    const seen = () => window.__statusSeen.push([
      document.getElementById('status-run').textContent, document.getElementById('status-message').textContent,
      document.getElementById('status-message').dataset.kind ?? null]);
    new MutationObserver(seen).observe(document.getElementById('status-line'), { subtree: true, childList: true, characterData: true });`);

  it('keeps a small clip about its size under "Condivisione leggera", says it is under, and gives the fields back', async () => {
    const clip = await makeClip(path.join(win.work, 'corto.mp4'), 3);
    await chooseInput(clip);
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=')));
    await openPanel('advanced-collapse');
    // What the user had before any destination: a bitrate of their own at a constant rate.
    await select('rcmode', 'cbr');
    await typeInto('vbitrate', '1234');
    const held = ['vbitrate', 'rcmode', 'passes'];
    const destinationSet = ['container', 'resolution', 'target-size', 'vbitrate', 'rcmode', 'passes', 'abitrate'];
    const mine = await fields(destinationSet);
    assert.deepEqual(mine.slice(3, 6), ['1234', 'cbr', '1']);

    await select('destination-select', LIGHT_SHARE);
    await until('the note', async () => (await text('target-size-note')) === 'Il file è già sotto 25 MB: nessun aumento di bitrate');
    // The computed bitrate is shown, not typed: keys change nothing in it.
    const shown = await value('vbitrate');
    const bitrate = await win.session.findElement(By.id('vbitrate'));
    await exec(`arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });`, bitrate);
    await bitrate.sendKeys('9');
    assert.equal(await value('vbitrate'), shown);
    assert.equal(await exec(`return document.getElementById('vbitrate').readOnly;`), true);
    // And it looks it: not drawn as the fields that take keys.
    assert.notEqual(...await exec(`return ['vbitrate', 'target-size'].map((id) => getComputedStyle(document.getElementById(id)).backgroundColor);`));

    await click('btn-start');
    await until('the end of the conversion', async () => (await logLines()).includes('Conversione completata'), 120000, 250);
    const output = await value('output-path');
    const ratio = statSync(output).size / statSync(clip).size;
    // Filling 25 MB would have made it about a hundred times larger.
    assert.ok(ratio < 2, `output ${ratio.toFixed(2)} times the source`);

    // Clearing the size gives back the bitrate, the rate control and the passes the user had.
    await typeInto('target-size', '');
    await until('the bitrate back', async () => (await value('vbitrate')) === '1234');
    assert.deepEqual(await fields(held), ['1234', 'cbr', '1']);
    assert.equal(await exec(`return document.getElementById('vbitrate').readOnly;`), false);

    // "Nessuna destinazione", the size set again, gives back every field the destination set.
    await select('destination-select', LIGHT_SHARE);
    await until('the size again', async () => (await value('target-size')) === '25');
    await select('destination-select', '');
    await until('the fields back', async () => JSON.stringify(await fields(destinationSet)) === JSON.stringify(mine));
    assert.equal(await text('target-size-note'), '');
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

  it('names a damaged file, asks with Annulla focused before queueing it, and names its failure while the next item runs', async () => {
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
    await until('the question gone', () => dialogGone('confirm-modal'));

    // A sound clip after it, long enough to be running while the first one's failure is on show.
    const sound = await makeClip(path.join(win.work, 'secondo.mp4'), 8);
    await chooseInput(sound);
    await until('the probe', async () => (await text('file-summary')) !== '' && !(await text('file-summary')).startsWith(UNREADABLE));
    await click('btn-queue-add');
    await until('two queued items', async () => exec(`return document.querySelectorAll('#queue-list > li').length === 2;`));

    await recordStatusLine();
    await click('btn-queue-start');
    const title = await until('the failed row', async () => exec(
      `const li = document.querySelector('#queue-list > li'); return li && li.getAttribute('title');`), 120000, 250);
    assert.match(title, /Invalid data found when processing input \(ffmpeg terminato con codice: exit status: 1\)$/);
    const stateOf = (n) => exec(`return document.querySelectorAll('#queue-list > li')[arguments[0]]?.querySelector('.queue-item-state')?.textContent;`, n);
    await until('the second item converted', async () => (await stateOf(1)) === 'Convertito', 240000, 250);

    // Every failure the status line said named the first file, whatever ran beside it.
    const seen = await exec('return window.__statusSeen;');
    const failures = seen.filter(([, , kind]) => kind === 'error');
    assert.ok(failures.length > 0, JSON.stringify(seen));
    for (const [run, message] of failures) {
      assert.match(message, /^rotto\.mp4: /, JSON.stringify([run, message]));
      assert.ok(!message.includes('secondo.mp4'), message);
    }
    assert.ok(seen.some(([run, message, kind]) => run.startsWith('secondo.mp4') && kind === 'error'),
      `the failure stayed named while the next item ran: ${JSON.stringify(seen)}`);
  });

  it('ends a cancelled conversion on "Annullato: {file}"', async () => {
    const clip = await makeClip(path.join(win.work, 'lungo.mp4'), 20, '640x480');
    await chooseInput(clip);
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:20')));
    await openPanel('advanced-collapse');
    await select('vcodec', 'hevc');
    await select('passes', '1');
    await click('btn-start');
    await until('progress', async () => /^lungo\.mp4 · [1-9]/.test(await text('status-run')), 120000, 250);
    await click('btn-cancel');
    // Both ends of the cancel have come: the page's request and the job's end.
    await until('the cancel ended', async () => {
      const lines = await logLines();
      const from = lines.lastIndexOf(`[ui] Avvio conversione: ${clip}`);
      const after = lines.slice(from);
      return after.includes('[ui] Annullamento richiesto.') && (await text('progress-state')) === 'Annullato'
        && after.some((l) => !l.startsWith('[ui] ') && /annullament/i.test(l));
    }, 60000, 250);
    assert.equal(await status(), 'Annullato: lungo.mp4');
    await select('vcodec', 'h264');
  });

  it('keeps the file on Enter at the overwrite question, and gives the focus back to Avvia', async () => {
    const output = await value('output-path');
    writeFileSync(output, 'il file di prima\n');
    await click('btn-start');
    await until('the question, Annulla focused', async () => exec(
      `return document.getElementById('confirm-modal').classList.contains('show') && document.activeElement?.id === 'btn-confirm-cancel';`));
    await win.session.switchTo().activeElement().sendKeys(Key.ENTER);
    await until('the question gone', () => dialogGone('confirm-modal'));
    assert.equal(readFileSync(output, 'utf8'), 'il file di prima\n');
    await until('the focus back on Avvia', async () => (await exec(`return document.activeElement?.id;`)) === 'btn-start');
    assert.equal(await text('chip-state'), 'Stato: Idle');
  });

  it('shows the small things: the larger output said before the start, no estimate for a song, Help, the log above the status line', async () => {
    // A bitrate far over the source's: said before any start.
    await typeInto('vbitrate', '100');
    await chooseInput(await makeClip(path.join(win.work, 'piccolo.mp4'), 2));
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:02')));
    await typeInto('vbitrate', '20000');
    await until('the warning', async () => /^L'output sarà più grande dell'originale \(≈ .+ contro .+\)$/.test(await status()));

    const song = path.join(win.work, 'canzone.m4a');
    await run(ffmpegBinary, ['-y', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'aac', song]);
    await chooseInput(song);
    await until('the song probed', async () => (await text('est-size')) === 'N/D');
    assert.equal(await exec(`return document.getElementById('status-estimate').hidden;`), true);

    await exec(`window.scrollTo(0, 0);`);
    // The dialog ignores a close while it is still opening: its end is awaited.
    await exec(`window.__helpShown = false;
      document.getElementById('help-modal').addEventListener('shown.bs.modal', () => { window.__helpShown = true; }, { once: true });`);
    await win.session.findElement(By.css('[data-bs-target="#help-modal"]')).click();
    await until('the Help paragraph', () => exec(`const p = document.getElementById('help-more');
      return window.__helpShown && p.getBoundingClientRect().height > 0 && p.textContent.includes('“Dimensione massima” è un limite');`));
    await win.session.findElement(By.css('#help-modal .btn-close')).click();
    await until('Help closed', () => dialogGone('help-modal'));

    // The log, filled by the runs above, scrolls above the status line, not under it.
    await openPanel('log-collapse');
    await exec(`window.scrollTo(0, document.body.scrollHeight);`);
    const box = await until('the page at its end', () => exec(`
      const log = document.getElementById('log-shell');
      const end = Math.ceil(window.scrollY + window.innerHeight) >= document.documentElement.scrollHeight;
      return end && { log: log.getBoundingClientRect().bottom, line: document.getElementById('status-line').getBoundingClientRect().top,
                      full: log.scrollHeight > log.clientHeight, window: [window.innerWidth, window.innerHeight] };`));
    assert.ok(box.full, JSON.stringify(box));
    assert.ok(box.log <= box.line, JSON.stringify(box));
  });

  it('does not remember a two-pass state the start refuses, across a restart', async () => {
    await makeClip(path.join(win.work, 'ancora.mp4'), 1);
    await chooseInput(path.join(win.work, 'ancora.mp4'));
    await openPanel('advanced-collapse');
    await select('rcmode', 'vbr');
    await select('passes', '2');
    await typeInto('vbitrate', '');
    await click('btn-start');
    await until('the refusal', async () => (await status()).includes('Per 2 pass è necessario impostare un bitrate video'));
    const file = path.join(win.userDirs.env.XDG_CONFIG_HOME, 'mavrix-video-converter', 'settings.json');
    const saved = await until('the settings of this start saved', () => {
      try {
        const settings = JSON.parse(readFileSync(file, 'utf8')).settings;
        return settings.vbitrate === '' ? settings : null;
      } catch {
        return null; // not written yet
      }
    });
    assert.equal(saved.passes, '1');

    // The remembered choices come back only when asked for.
    await click('startup-resume');
    const startup = path.join(win.userDirs.env.XDG_CONFIG_HOME, 'mavrix-video-converter', 'startup.json');
    await until('the choice kept', () => {
      try {
        return JSON.parse(readFileSync(startup, 'utf8')).startup.mode === 'last';
      } catch {
        return false; // not written yet
      }
    });
    await win.restart();
    // The start-up ends with the destinations listed.
    await until('the start-up', () => exec(`return document.getElementById('destination-select').options.length > 1;`));
    const [bitrate, passes] = await fields(['vbitrate', 'passes']);
    assert.ok(!(passes === '2' && bitrate === ''), `the form came back as ${passes} pass with the bitrate "${bitrate}"`);
    assert.equal(passes, '1');
    assert.equal(bitrate, '', 'the remembered choices came back');
  });
});
