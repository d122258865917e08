// "Conversioni simultanee" in the real window: the count chosen in the Coda card is kept by the
// native side and shown again by the next start of the window on the same user folders.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { newUserDirs, openApp, startDriver, until, waitForPage } from './harness.mjs';

describe('simultaneous conversions in the window', { timeout: 300000 }, () => {
  const userDirs = newUserDirs();
  const drivers = [];
  let session;

  async function startWindow() {
    const driver = await startDriver({ userDirs });
    drivers.push(driver);
    session = await openApp(driver);
    await waitForPage(session);
  }

  after(async () => {
    if (session) await session.quit().catch(() => {});
    for (const driver of drivers) await driver.stop();
    userDirs.remove();
  });

  const jobs = () => session.executeScript("return document.getElementById('queue-jobs').value;");

  it('remembers the count across a restart', async () => {
    await startWindow();
    assert.equal(await jobs(), '1');
    await session.executeScript(`
      const select = document.getElementById('queue-jobs');
      select.value = '3';
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    const file = path.join(userDirs.env.XDG_CONFIG_HOME, 'mavrix-video-converter', 'queue-settings.json');
    await until('the count saved', async () => existsSync(file));
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { jobs: 3 });

    await session.quit();
    session = null;
    await startWindow();
    await until('the count shown', async () => (await jobs()) === '3');
  });
});
