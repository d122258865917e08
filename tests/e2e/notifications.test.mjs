// Desktop notifications from the real window: the window runs on a private session bus where
// a stand-in notification server records what it is told. A conversion that ends while the
// window is in front tells nothing; one that ends while another window has the focus says
// "Conversione completata", and so do each queue item and the end of a queue run ("Coda completata").
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  findWindow,
  makeClip,
  openApp,
  pageHelpers,
  repoRoot,
  startDriver,
  tempDir,
  until,
  waitForPage,
  xdotool,
} from './harness.mjs';
import { startSessionBus, startWithLine, stopChild } from './session_bus.mjs';

const APP_ID = 'com.mavrix.VideoConverter';

describe('desktop notifications', { timeout: 300000 }, () => {
  let work;
  let bus;
  let server;
  let driver;
  let session;
  let otherWindow;
  const notifications = [];

  const { text, click, logLines } = pageHelpers(() => session);

  // Fills the form's input and output as the dialogs would, then presses the button.
  async function press(button, input, output) {
    await session.executeScript(
      `document.getElementById('input-path').value = arguments[0];
       document.getElementById('output-path').value = arguments[1];`, input, output);
    await click(button);
  }

  async function windowActive(active) {
    await until(`the window ${active ? 'in front' : 'behind'}`, async () =>
      (await session.executeScript('return document.hasFocus();')) === active);
  }

  before(async () => {
    work = tempDir();
    bus = await startSessionBus(work.dir);
    const { address } = bus;
    server = await startWithLine('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/fake_notifications.py')],
      { DBUS_SESSION_BUS_ADDRESS: address }, /^ready$/, (line) => notifications.push(JSON.parse(line)));
    driver = await startDriver({ env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' } });
    session = await openApp(driver);
    await waitForPage(session);
  });

  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    await stopChild(otherWindow);
    if (server) {
      server.child.stdin.end();
      await stopChild(server.child);
    }
    await bus?.stop();
    if (work) work.remove();
  });

  it('says nothing while the window is in front, and tells of a conversion and a queue that end behind another window', async () => {
    const clip = await makeClip(path.join(work.dir, 'clip.mp4'), 2);

    // In front: Xvfb runs no window manager, the X keyboard focus makes a window active.
    const main = await findWindow('^Mavrix Video Converter$');
    await xdotool('windowfocus', '--sync', main);
    await windowActive(true);
    await press('btn-start', clip, path.join(work.dir, 'davanti.mp4'));
    await until('the first conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);

    // Another window takes the focus, as when the user turns to another program.
    otherWindow = spawn('xmessage', ['-name', 'mavrix-e2e-altra', '-title', 'mavrix-e2e-altra', 'Altra finestra'], { stdio: 'ignore' });
    await xdotool('windowfocus', '--sync', await findWindow('^mavrix-e2e-altra$'));
    await windowActive(false);
    await press('btn-start', clip, path.join(work.dir, 'dietro.mp4'));
    await until('the notification of the second conversion', () => notifications.length > 0, 120000);
    // Only the conversion that ended behind the other window was told.
    assert.equal(notifications.length, 1, JSON.stringify(notifications));
    assert.deepEqual(
      { ...notifications[0], app_name: undefined, hints: undefined },
      { summary: 'Conversione completata', body: 'dietro.mp4', app_name: undefined, hints: undefined },
    );
    assert.equal(notifications[0].hints['desktop-entry'], APP_ID, JSON.stringify(notifications[0]));

    // A queue run tells of each item's end, then of its own.
    await press('btn-queue-add', clip, path.join(work.dir, 'in coda.mp4'));
    await until('the queued item', () => session.executeScript(`return document.querySelectorAll('#queue-list > li').length === 1;`));
    await click('btn-queue-start');
    await until('the end of the queue', async () =>
      (await logLines()).includes('[ui] Coda terminata: 1 convertito.'), 120000);
    await until('the notification of the queue', () => notifications.length > 2, 60000);
    assert.deepEqual(notifications.slice(1).map(({ summary, body }) => ({ summary, body })), [
      { summary: 'Conversione completata', body: 'in coda.mp4' },
      { summary: 'Coda completata', body: '1 convertito' },
    ]);
  });
});
