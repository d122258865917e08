// Requests that cannot work are refused in the real window before anything runs, with the
// product's Italian text in the log: a pair the container cannot hold, and an output that
// names the input through another path text (a linked folder), chosen in the save dialog.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { By } from 'selenium-webdriver';

import { answerFileChooser, makeClip, openApp, sleep, startDriver, tempDir, waitForPage, xdotool } from './harness.mjs';

async function until(what, check, timeoutMs = 30000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

describe('refused requests', { timeout: 240000 }, () => {
  let driver;
  let session;
  let work;
  let clip;

  const text = (id) => session.executeScript(`return document.getElementById(arguments[0]).textContent;`, id);
  const value = (id) => session.executeScript(`return document.getElementById(arguments[0]).value;`, id);
  const logLines = async () => (await text('log-shell')).split('\n').filter((line) => line !== '');
  const select = (id, option) => session.executeScript(
    `const el = document.getElementById(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));`, id, option);

  async function click(id) {
    const element = await session.findElement(By.id(id));
    await session.executeScript(`arguments[0].scrollIntoView({ block: 'center', behavior: 'instant' });`, element);
    await element.click();
  }

  async function chooseInput(file) {
    await session.executeScript(`window.scrollTo(0, 0);`);
    await click('btn-input');
    await answerFileChooser('Seleziona un video', file);
    await until('the input path', async () => (await value('input-path')) === file);
  }

  // Types the path into the save dialog; an existing file is confirmed with the question's
  // default answer (replace), as a person who means it would.
  async function chooseOutput(file) {
    await click('btn-output');
    await answerFileChooser('Salva output', file);
    if (existsSync(file)) {
      await sleep(1000);
      await xdotool('key', '--clearmodifiers', 'Return');
    }
    await until('the output path', async () => (await value('output-path')) === file);
  }

  // Starts and waits for the page to log the refusal and return to idle.
  async function startAndReadRefusal() {
    const before = (await logLines()).length;
    await session.executeScript(`window.scrollTo(0, 0);`);
    await click('btn-start');
    const line = await until('the refusal in the log', async () =>
      (await logLines()).slice(before).find((l) => l.startsWith('[ui] Errore avvio: ')));
    await until('idle again', async () => (await text('chip-state')) === 'Stato: Idle');
    return line;
  }

  before(async () => {
    work = tempDir();
    clip = await makeClip(path.join(work.dir, 'clip.mp4'), 1);
    symlinkSync(work.dir, path.join(work.dir, 'collegamento'));
    driver = await startDriver();
    session = await openApp(driver);
    await waitForPage(session);
  });

  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    if (work) work.remove();
  });

  it('names a pair the container cannot hold, and writes nothing', async () => {
    await chooseInput(clip);
    await select('container', 'webm');
    await select('vcodec', 'h264');
    const output = path.join(work.dir, 'coppia.webm');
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
    assert.deepEqual(readdirSync(work.dir).filter((name) => name.startsWith('.')), []);
  });

  it('refuses an output that is the input reached through a linked folder', async () => {
    const before = readFileSync(clip);
    await chooseInput(clip);
    await select('container', 'mp4');
    await select('vcodec', 'h264');
    await select('acodec', 'copy');
    const sameFile = path.join(work.dir, 'collegamento', 'clip.mp4');
    await chooseOutput(sameFile);
    assert.notEqual(await value('output-path'), await value('input-path'));

    assert.equal(await startAndReadRefusal(), '[ui] Errore avvio: Il file di output coincide con il file di input');
    assert.deepEqual(readFileSync(clip), before, 'the input is untouched');
    assert.deepEqual(readdirSync(work.dir).filter((name) => name.startsWith('.')), []);
  });
});
