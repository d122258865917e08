// A phone's HDR clip in the real window: the file line names it "HDR (HLG)", and converting it
// to H.264 says on the status line that the picture is turned into SDR.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { ffmpegBinary, until, useWindow } from '../support/window_harness.mjs';

const run = promisify(execFile);

describe('an HDR source in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { text, logLines, click, chooseInput, select } = win;

  it('names HLG on the file line and says the H.264 output is SDR', async () => {
    const clip = path.join(win.work, 'telefono hlg.mp4');
    await run(ffmpegBinary, [
      '-y', '-hide_banner', '-loglevel', 'error',
      '-f', 'lavfi', '-i', 'testsrc2=size=64x64:rate=10:duration=1',
      '-vf', 'format=yuv420p10le', '-color_primaries', 'bt2020', '-colorspace', 'bt2020nc', '-color_trc', 'arib-std-b67',
      '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', clip,
    ]);
    await chooseInput(clip);
    await until('the file line', async () => (await text('file-summary')) !== '');
    assert.match(await text('file-summary'), /· HDR \(HLG\) ·/);
    assert.match(await text('file-summary'), /· 10 bit ·/);

    // Every text the status line shows from here on, since the conversion ends quickly.
    await win.session.executeScript(`
      window.__statusTexts = [];
      const m = document.getElementById('status-message');
      new MutationObserver(() => window.__statusTexts.push(m.textContent))
        .observe(m, { childList: true, characterData: true, subtree: true });`);
    await select('container', 'mp4');
    await select('vcodec', 'h264');
    await click('btn-start');
    await until('the conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);
    const shown = await win.session.executeScript('return window.__statusTexts;');
    assert.ok(shown.includes("HDR convertito in SDR: H.264 non conserva l'HDR"),
      `${JSON.stringify(shown)}\n${(await logLines()).slice(-8).join('\n')}`);
  });
});
