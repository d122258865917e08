// "Conversioni simultanee" in the real window: the count chosen in the Coda card is kept by the
// native side and shown again by the next start of the window on the same user folders.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { until, useWindow } from '../support/window_harness.mjs';

describe('simultaneous conversions in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after }, { open: false });

  const jobs = () => win.session.executeScript("return document.getElementById('queue-jobs').value;");

  it('remembers the count across a restart', async () => {
    await win.open();
    assert.equal(await jobs(), '1');
    await win.session.executeScript(`
      const select = document.getElementById('queue-jobs');
      select.value = '3';
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    const file = path.join(win.userDirs.env.XDG_CONFIG_HOME, 'mavrix-video-converter', 'queue-settings.json');
    await until('the count saved', async () => existsSync(file));
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { jobs: 3 });

    await win.restart();
    await until('the count shown', async () => (await jobs()) === '3');
  });
});
