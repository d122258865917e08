// Desktop notifications from the real window: the window runs on a private session bus where
// a stand-in notification server records what it is told. A conversion that ends while the
// window is in front tells nothing; one that ends while another window has the focus says
// "Conversione completata", and so does the end of a queue run ("Coda completata").
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { findWindow, makeClip, repoRoot, until, useWindow, xdotool } from '../support/window_harness.mjs';
import { startSessionBus, startWithLine, stopChild } from '../support/session_bus.mjs';

const APP_ID = 'com.mavrix.VideoConverter';

describe('desktop notifications', { timeout: 300000 }, () => {
  let bus;
  let server;
  let otherWindow;
  const notifications = [];

  const win = useWindow({ before, after }, {
    env: () => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' }),
    setUp: async () => {
      bus = await startSessionBus(win.work);
      server = await startWithLine('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/fake_notifications.py')],
        { DBUS_SESSION_BUS_ADDRESS: bus.address }, /^ready$/, (line) => notifications.push(JSON.parse(line)));
    },
    tearDown: async () => {
      await stopChild(otherWindow);
      if (server) {
        server.child.stdin.end();
        await stopChild(server.child);
      }
      await bus?.stop();
    },
  });
  const { text, click, logLines } = win;

  // Fills the form's input and output as the dialogs would, then presses the button.
  async function press(button, input, output) {
    await win.session.executeScript(
      `document.getElementById('input-path').value = arguments[0];
       document.getElementById('output-path').value = arguments[1];`, input, output);
    await click(button);
  }

  async function windowActive(active) {
    await until(`the window ${active ? 'in front' : 'behind'}`, async () =>
      (await win.session.executeScript('return document.hasFocus();')) === active);
  }

  it('says nothing while the window is in front, and tells of a conversion and a queue that end behind another window', async () => {
    const clip = await makeClip(path.join(win.work, 'clip.mp4'), 2);

    // In front: Xvfb runs no window manager, the X keyboard focus makes a window active.
    const main = await findWindow('^Mavrix Video Converter$');
    await xdotool('windowfocus', '--sync', main);
    await windowActive(true);
    await press('btn-start', clip, path.join(win.work, 'davanti.mp4'));
    await until('the first conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);

    // Another window takes the focus, as when the user turns to another program.
    otherWindow = spawn('xmessage', ['-name', 'mavrix-e2e-altra', '-title', 'mavrix-e2e-altra', 'Altra finestra'], { stdio: 'ignore' });
    await xdotool('windowfocus', '--sync', await findWindow('^mavrix-e2e-altra$'));
    await windowActive(false);
    await press('btn-start', clip, path.join(win.work, 'dietro.mp4'));
    await until('the notification of the second conversion', () => notifications.length > 0, 120000);
    // Only the conversion that ended behind the other window was told.
    assert.equal(notifications.length, 1, JSON.stringify(notifications));
    assert.deepEqual(
      { ...notifications[0], app_name: undefined, hints: undefined },
      { summary: 'Conversione completata', body: 'dietro.mp4', app_name: undefined, hints: undefined },
    );
    assert.equal(notifications[0].hints['desktop-entry'], APP_ID, JSON.stringify(notifications[0]));

    // A queue run tells once, at its end.
    await press('btn-queue-add', clip, path.join(win.work, 'in coda.mp4'));
    await until('the queued item', () => win.session.executeScript(`return document.querySelectorAll('#queue-list > li').length === 1;`));
    await click('btn-queue-start');
    await until('the end of the queue', async () =>
      (await logLines()).includes('[ui] Coda terminata: 1 convertito.'), 120000);
    await until('the notification of the queue', () => notifications.length > 1, 60000);
    assert.deepEqual(notifications.slice(1).map(({ summary, body }) => ({ summary, body })), [
      { summary: 'Coda completata', body: '1 convertito' },
    ]);
  });
});
