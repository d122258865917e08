// Takes the user guide's screenshots of the tracks, the queue, the presets, a destination with its
// target size and the status line from the real window (the default build), with the end-to-end
// harness. Needs a display:
//   xvfb-run -a -s "-screen 0 1400x1000x24" node scripts/screenshots.mjs [FOLDER]
// FOLDER defaults to docs/. Four clips are made in a temporary folder; the window runs
// on user folders of its own, so nothing of yours is read or changed.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  answerFileChooserWithAll,
  makeClip,
  makeFilm,
  openApp,
  pageHelpers,
  repoRoot,
  startDriver,
  tempDir,
  until,
  waitForPage,
} from '../tests/support/window_harness.mjs';

const target = path.resolve(process.argv[2] ?? path.join(repoRoot, 'docs'));
mkdirSync(target, { recursive: true });
const work = tempDir('mavrix-shots-');
const videos = path.join(work.dir, 'Video');
mkdirSync(videos);

let driver;
let session;
try {
  // Listed by name in the dialog: the queue takes them in this order.
  for (const [name, seconds] of [['1 vacanze al mare.mp4', 8], ['2 compleanno di Giulia.mp4', 90], ['3 gita in montagna.mp4', 8], ['4 concerto.mp4', 8]]) {
    await makeClip(path.join(videos, name), seconds, '640x480');
  }
  driver = await startDriver();
  session = await openApp(driver);
  await waitForPage(session);
  const { click, select, openPanel, chooseInput } = pageHelpers(() => session);
  const shot = async (name) => {
    writeFileSync(path.join(target, name), Buffer.from(await session.takeScreenshot(), 'base64'));
    console.log(`screenshots: ${path.join(target, name)}`);
  };
  const scrollTo = (id) => session.executeScript(
    `document.getElementById(arguments[0]).scrollIntoView({ block: 'start', behavior: 'instant' });`, id);

  // A film with two languages and a subtitle: the line under the input and the "Tracce" panel,
  // the English track unticked.
  const film = await makeFilm(path.join(work.dir, 'Film in due lingue.mkv'));
  await chooseInput(film);
  await until('the file line', () => session.executeScript(`return document.getElementById('file-summary').textContent !== '';`));
  await openPanel('tracks-collapse');
  await click('track-2');
  await scrollTo('input-path');
  await session.executeScript('window.scrollBy(0, -40);');
  await shot('screenshot-tracks.png');
  await session.executeScript('window.scrollTo(0, 0);');

  // Two presets saved through their dialog; the shot shows the second being named.
  async function savePreset(name, shotName) {
    await click('btn-preset-save');
    await until('the preset dialog', () => session.executeScript(
      `return document.getElementById('preset-modal').classList.contains('show') && document.activeElement.id === 'preset-name';`));
    await session.executeScript(`
      const field = document.getElementById('preset-name');
      field.value = arguments[0];
      field.dispatchEvent(new Event('input', { bubbles: true }));`, name);
    if (shotName) await shot(shotName);
    await click('btn-preset-confirm');
    await until('the dialog closed', async () => !(await session.executeScript(`return !!document.querySelector('.modal-backdrop');`)));
    await until('the preset listed', () => session.executeScript(`return document.getElementById('preset-select').value === arguments[0];`, name));
  }
  await select('container', 'mkv');
  await select('vcodec', 'hevc');
  await select('passes', '2');
  await savePreset('Archivio HEVC');
  await select('container', 'webm');
  await select('vcodec', 'vp9');
  await select('passes', '1');
  await select('acodec', 'opus');
  await savePreset('Web leggero', 'screenshot-presets.png');

  // A destination with a target size, for the ninety-second clip: the computed bitrate, the
  // passes it takes over, the resolution and the estimate.
  await chooseInput(path.join(videos, '2 compleanno di Giulia.mp4'));
  await until('the clip probed', () => session.executeScript(`return document.getElementById('est-size').textContent !== 'Analisi...';`));
  await until('the destinations listed', () => session.executeScript(`return !document.getElementById('destination-row').hidden;`));
  await select('destination-select', 'Condivisione leggera (MP4, 720p, 25 MB)');
  await openPanel('advanced-collapse');
  await until('the computed bitrate', () => session.executeScript(`return document.getElementById('vbitrate').value !== '';`));
  await scrollTo('destination-row');
  await shot('screenshot-target-size.png');
  // From here on, no size or picture height.
  await select('resolution', '');
  await session.executeScript(`
    const field = document.getElementById('target-size');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));`);

  // The status line after a change to WEBM: it says the pair WEBM cannot take and what would
  // work; the lists are drawn open (as list boxes) to show that every choice stays offered.
  await select('preset-select', '');
  await select('destination-select', '');
  await select('container', 'mp4');
  await select('vcodec', 'h264');
  await select('acodec', 'copy');
  await chooseInput(path.join(videos, '1 vacanze al mare.mp4'));
  await until('the hardware verdicts', () => session.executeScript(
    `return document.getElementById('hw').querySelector('option[value="nvenc"]').title !== '';`), 120000, 200);
  await select('container', 'webm');
  // The audio's part comes once the input's audio (AAC) is known.
  await until('the pair said', () => session.executeScript(
    `return document.getElementById('status-message').textContent.includes('scegli un audio da ricodificare');`));
  await session.executeScript(`
    for (const [id, rows] of [['hw', 5], ['vcodec', 4], ['acodec', 4]]) document.getElementById(id).size = rows;
    window.scrollTo(0, 0);`);
  await shot('screenshot-status.png');
  await session.executeScript(`for (const id of ['hw', 'vcodec', 'acodec']) document.getElementById(id).removeAttribute('size');`);

  // The queue converts quickly, in H.264.
  await select('container', 'mp4');
  await select('vcodec', 'h264');
  await select('acodec', 'copy');
  await select('passes', '1');

  // Four clips chosen at once, then the queue running its second item.
  await session.executeScript('window.scrollTo(0, 0);');
  await click('btn-input');
  await answerFileChooserWithAll('Seleziona un video', videos);
  await until('four queue items', () => session.executeScript(`return document.querySelectorAll('#queue-list > li').length === 4;`));
  await click('btn-queue-start');
  await until('the second item under way', () => session.executeScript(`
    const states = [...document.querySelectorAll('#queue-list .queue-item-state')].map((s) => s.textContent);
    return states[0] === 'Convertito' && /^In corso ([2-9]\\d)%$/.test(states[1]);`), 300000, 200);
  await scrollTo('progress-label');
  await session.executeScript('window.scrollBy(0, -40);');
  await shot('screenshot-queue.png');
  await click('btn-queue-stop');
} finally {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  work.remove();
}
