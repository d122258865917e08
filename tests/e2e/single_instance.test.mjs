// One window per session: the real window on a private session bus, and second launches of the
// real binary beside it, as a file manager's "Apri con…" starts them. A file whose name is not
// UTF-8 (the byte 0xFF) goes from the command line through the page to ffmpeg and back.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { appBinary, appsOf, makeClip, newUserDirs, until, useWindow, xdotool } from '../support/window_harness.mjs';
import { startSessionBus, stopChild } from '../support/session_bus.mjs';

describe('one window per session', { timeout: 300000 }, () => {
  let bus;
  let clip;
  const win = useWindow({ before, after }, {
    env: () => ({ DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' }),
    setUp: async () => {
      bus = await startSessionBus(win.work);
    },
    tearDown: () => bus?.stop(),
  });
  const { value, logLines, click, text } = win;

  before(async () => {
    clip = await makeClip(path.join(win.work, 'consegnato.mp4'), 1, '64x64');
  });

  // Starts the application as a file manager does: same session bus, same user folders (or
  // others), through /bin/sh so that an argument may hold any byte (printf).
  function launch(shellArgs, { userDirs = win.userDirs } = {}) {
    const child = spawn('/bin/sh', ['-c', `exec "$0" ${shellArgs}`, appBinary], {
      env: { ...process.env, GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1', ...userDirs.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (data) => {
      stderr += data;
    });
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve({ code, stderr })));
    return { child, exited };
  }

  it('a second launch with a file hands it to the window, which loads it, and ends', async () => {
    const second = launch(`'${clip}'`);
    const { code, stderr } = await second.exited;
    assert.equal(code, 0, stderr);
    await until('the file in the form', async () => (await value('input-path')) === clip);
    assert.ok((await logLines()).includes(`[ui] File ricevuto da un altro avvio: ${clip}`));
    assert.equal((await appsOf(win.driver)).length, 1, 'one window');
  });

  it('converts a file named with the byte 0xFF, handed over from the command line', async () => {
    const prefix = path.join(win.work, 'vecchio ');
    const bytesName = (tail) => Buffer.concat([Buffer.from(`vecchio `), Buffer.from([0xff]), Buffer.from(tail)]);
    writeFileSync(Buffer.concat([Buffer.from(prefix), Buffer.from([0xff]), Buffer.from('.mp4')]), readFileSync(clip));
    const second = launch(`"$(printf '%s\\377.mp4' '${prefix}')"`);
    assert.equal((await second.exited).code, 0);
    await until('the file in the form', async () => (await value('input-path')) === `${prefix}\uFFFD.mp4`);
    assert.equal(await value('output-path'), `${prefix}\uFFFD_MavrixConverted.mp4`);
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:01')));
    await click('btn-start');
    await until('the conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);
    const output = readdirSync(win.work, { encoding: 'buffer' }).find((name) => name.equals(bytesName('_MavrixConverted.mp4')));
    assert.ok(output, 'the output carries the byte in its name');
    assert.ok(statSync(Buffer.concat([Buffer.from(`${win.work}/`), output])).size > 1000);
  });

  it('a launch on another data folder (another queue) opens a window of its own', async () => {
    const other = newUserDirs();
    const second = launch('', { userDirs: other });
    try {
      await until('its window', async () => {
        try {
          return (await xdotool('search', '--onlyvisible', '--pid', String(second.child.pid))) !== '';
        } catch {
          return false;
        }
      }, 60000);
      assert.equal(second.child.exitCode, null, 'still running');
    } finally {
      await stopChild(second.child);
      other.remove();
    }
  });
});
