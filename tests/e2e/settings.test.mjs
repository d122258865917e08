// Remembered choices and presets in the real window, across restarts on the same user
// folders: the form starts with the page's own choices unless the user asked for a preset
// ("Usa all'avvio") or for the choices of the last "Avvia" (the switch); files that cannot be
// read are moved aside and told once in the log.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { By } from 'selenium-webdriver';

import { makeClip, until, useWindow, waitForPage } from '../support/window_harness.mjs';

const CHOICES = ['container', 'hw', 'vcodec', 'acodec', 'vbitrate', 'abitrate', 'rcmode', 'passes', 'fps', 'audio-policy', 'subtitle-policy'];

describe('remembered choices and presets in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after }, { open: false });
  const { value, logLines, click, openPanel, chooseInput, select } = win;
  const choices = () => win.session.executeScript(
    `return Object.fromEntries(arguments[0].map((id) => [id, document.getElementById(id).value]));`, CHOICES);
  const presetNames = () => win.session.executeScript(
    `return [...document.getElementById('preset-select').options].map((o) => o.textContent);`);
  const appFolder = (kind) => path.join(win.userDirs.env[kind], 'mavrix-video-converter');

  async function startWindow() {
    await win.open();
    // The start-up ends with the presets' answer.
    await until('the start-up', async () => (await presetNames()).length > 0);
  }

  const closeWindow = () => win.close();

  before(startWindow);

  const startupFile = () => path.join(appFolder('XDG_CONFIG_HOME'), 'startup.json');
  const keptChoice = () => (existsSync(startupFile()) ? JSON.parse(readFileSync(startupFile(), 'utf8')).startup : null);
  const startupControls = () => win.session.executeScript(
    `return [document.getElementById('startup-resume').checked, document.getElementById('preset-startup').checked];`);

  it('starts with the page\'s own choices, then a preset marked for the start, then those of the last Avvia when asked', async () => {
    const defaults = await choices();
    assert.deepEqual(defaults, {
      container: 'mp4', hw: 'auto', vcodec: 'h264', acodec: 'copy', vbitrate: '2500', abitrate: '', rcmode: 'vbr', passes: '1', fps: '',
      'audio-policy': 'all', 'subtitle-policy': 'all',
    });
    assert.deepEqual(await presetNames(), ['Nessun preset']);
    assert.deepEqual(await startupControls(), [false, false]);

    const clip = await makeClip(path.join(win.work, 'clip.mp4'), 1);
    await chooseInput(clip);
    await openPanel('advanced-collapse');
    await select('container', 'mkv');
    await select('acodec', 'aac');
    await win.session.findElement(By.id('abitrate')).sendKeys('128');
    await select('fps', '25');

    // A preset, named in its dialog.
    await click('btn-preset-save');
    await until('the preset dialog', () => win.session.executeScript(
      `return document.getElementById('preset-modal').classList.contains('show') && document.activeElement.id === 'preset-name';`));
    await win.session.findElement(By.id('preset-name')).sendKeys('Archivio MKV');
    await click('btn-preset-confirm');
    await until('the preset listed', async () => (await presetNames()).includes('Archivio MKV'));
    assert.equal(await value('preset-select'), 'Archivio MKV');
    const preset = await choices();

    // Avvia remembers the choices; the conversion itself runs as ever.
    await select('fps', '30');
    await until('no dialog in the way', async () => !(await win.session.executeScript(`return !!document.querySelector('.modal-backdrop');`)));
    await win.session.executeScript('window.scrollTo(0, 0);');
    await click('btn-start');
    await until('the conversion', async () => (await logLines()).includes('Conversione completata'), 120000);
    const remembered = JSON.parse(readFileSync(path.join(appFolder('XDG_CONFIG_HOME'), 'settings.json'), 'utf8'));
    assert.deepEqual(remembered.settings, { ...defaults, container: 'mkv', acodec: 'aac', abitrate: '128', fps: '30' });

    // Nothing asked: the next start shows the page's own choices, whatever was remembered.
    await closeWindow();
    await startWindow();
    assert.deepEqual(await choices(), defaults);
    assert.deepEqual(await presetNames(), ['Nessun preset', 'Archivio MKV']);
    assert.equal(await value('input-path'), '', 'the input is never remembered');
    assert.deepEqual(await logLines(), []);

    // The preset marked "Usa all'avvio" fills the form at the next start, shown as chosen.
    await select('preset-select', 'Archivio MKV');
    await click('preset-startup');
    await until('the choice kept', () => keptChoice()?.mode === 'preset');
    assert.deepEqual(keptChoice(), { mode: 'preset', preset: 'Archivio MKV' });
    await select('container', 'mov');
    await closeWindow();
    await startWindow();
    assert.deepEqual(await choices(), preset);
    assert.equal(await value('preset-select'), 'Archivio MKV');
    assert.deepEqual(await startupControls(), [false, true]);

    // The switch brings back the choices of the last Avvia instead, and unmarks the preset.
    await click('startup-resume');
    await until('the choice kept', () => keptChoice()?.mode === 'last');
    assert.deepEqual(await startupControls(), [true, false]);
    await select('vcodec', 'vp9');  // another choice that is never started is not remembered
    await closeWindow();
    await startWindow();
    assert.deepEqual(await choices(), remembered.settings);
    assert.deepEqual(await startupControls(), [true, false]);
    assert.deepEqual(await logLines(), []);

    // Choosing the preset after other choices brings it back.
    await select('container', 'mov');
    await select('preset-select', 'Archivio MKV');
    assert.equal(await value('container'), 'mkv');
  });

  it('moves unreadable files aside, tells it once, and starts empty', async () => {
    await closeWindow();
    mkdirSync(appFolder('XDG_DATA_HOME'), { recursive: true });
    writeFileSync(path.join(appFolder('XDG_CONFIG_HOME'), 'presets.json'), '{ non è JSON');
    writeFileSync(path.join(appFolder('XDG_DATA_HOME'), 'queue.json'), '[1, 2');
    await startWindow();
    // The two messages come from separate answers of the start-up, in either order.
    const lines = await until('both messages', async () => {
      const shown = await logLines();
      return shown.length >= 2 ? shown : null;
    });
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.match(lines.find((l) => l.includes('queue.json')) ?? '', /^\[ui\] Coda illeggibile \(.*queue\.json: .*\): spostata in .*queue\.json\.damaged-/);
    assert.match(lines.find((l) => l.includes('presets.json')) ?? '', /^\[ui\] File illeggibile \(.*presets\.json: .*\): spostato in .*presets\.json\.damaged-/);
    assert.deepEqual(await presetNames(), ['Nessun preset']);
    assert.equal(await win.session.executeScript(`return document.querySelectorAll('#queue-list > li').length;`), 0);
    // The remembered choices were readable and stay.
    assert.equal(await value('container'), 'mkv');
    for (const [kind, name] of [['XDG_CONFIG_HOME', 'presets.json'], ['XDG_DATA_HOME', 'queue.json']]) {
      assert.ok(readdirSync(appFolder(kind)).some((f) => f.startsWith(`${name}.damaged-`)), `${name} moved aside`);
    }
    assert.equal(existsSync(path.join(appFolder('XDG_CONFIG_HOME'), 'settings.json')), true);

    // Told once: a reload of the page asks again and hears nothing more.
    await win.session.navigate().refresh();
    await waitForPage(win.session);
    await until('the start-up', async () => (await presetNames()).length > 0);
    assert.deepEqual(await logLines(), []);
  });
});
