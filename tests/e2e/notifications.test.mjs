// Desktop notifications from the real window: the window runs on a private session bus where
// a stand-in notification server records what it is told. A conversion that ends while the
// window is in front tells nothing; one that ends while another window has the focus says
// "Conversione completata", and so does the end of a queue run ("Coda completata").
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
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

const APP_ID = 'com.mavrix.VideoConverter';

// A session bus of its own: no service files, so nothing on it starts by itself.
const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=DIR</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Starts a program and resolves with it once it has printed a line matching `ready`; its
// further lines go to onLine.
function startWithLine(program, args, env, ready, onLine = () => {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let started = false;
    lines.on('line', (line) => {
      if (!started && ready.test(line)) {
        started = true;
        resolve({ child, first: line });
      } else if (started) {
        onLine(line);
      }
    });
    child.once('exit', (code) => {
      if (!started) reject(new Error(`${program} ended (${code}) before it was ready`));
    });
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
}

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
    const config = path.join(work.dir, 'bus.conf');
    writeFileSync(config, BUS_CONFIG.replace('DIR', work.dir));
    bus = await startWithLine('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], {}, /^unix:/);
    const address = bus.first.trim();
    server = await startWithLine('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/fake_notifications.py')],
      { DBUS_SESSION_BUS_ADDRESS: address }, /^ready$/, (line) => notifications.push(JSON.parse(line)));
    driver = await startDriver({ env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' } });
    session = await openApp(driver);
    await waitForPage(session);
  });

  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    await stop(otherWindow);
    if (server) {
      server.child.stdin.end();
      await stop(server.child);
    }
    await stop(bus?.child);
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

    // A queue run tells once, at its end.
    await press('btn-queue-add', clip, path.join(work.dir, 'in coda.mp4'));
    await until('the queued item', () => session.executeScript(`return document.querySelectorAll('#queue-list > li').length === 1;`));
    await click('btn-queue-start');
    await until('the end of the queue', async () =>
      (await logLines()).includes('[ui] Coda terminata: 1 convertito.'), 120000);
    await until('the notification of the queue', () => notifications.length > 1, 60000);
    assert.deepEqual(notifications.slice(1).map(({ summary, body }) => ({ summary, body })), [
      { summary: 'Coda completata', body: '1 convertito' },
    ]);
  });
});
