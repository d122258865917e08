// A destination with a target size and a resolution, in the real window: the ready-made presets
// come from the native side above the user's own, one fills the form, and "Avvia" writes a file
// no larger than the size, at the height chosen.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { ffmpegBinary, ffprobeBinary, until, useWindow } from '../support/window_harness.mjs';

const run = promisify(execFile);

describe('target size and resolution in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { value, text, logLines, openPanel, chooseInput, select } = win;

  it('fills the form from a destination and keeps the output under its size, at its height', async () => {
    // Ten seconds of a busy 640×480 picture with sound: 0.35 MB leaves about 135 kbit/s for the
    // picture beside the destination's 128 kbit/s of AAC.
    const clip = path.join(win.work, 'festa.mp4');
    await run(ffmpegBinary, [
      '-y', '-hide_banner', '-loglevel', 'error',
      '-f', 'lavfi', '-i', 'testsrc2=size=640x480:rate=25:duration=10,noise=alls=20:allf=t',
      '-f', 'lavfi', '-i', 'anoisesrc=d=10:c=pink:a=0.2',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', clip,
    ]);
    const destinations = await until('the destinations', async () => {
      const names = await win.session.executeScript(
        `return [...document.getElementById('destination-select').options].map((o) => o.textContent);`);
      return names.length > 1 && names;
    });
    assert.deepEqual(destinations, [
      'Nessuna destinazione', 'Web 1080p (MP4, H.264)', 'Condivisione leggera (MP4, 720p, 25 MB)',
      'Archivio (MKV, HEVC, qualità costante)', 'Compatibilità massima (MP4, H.264, AAC, 30 fps)',
    ]);
    assert.deepEqual(
      await win.session.executeScript(`return [...document.getElementById('preset-select').options].map((o) => o.textContent);`),
      ['Nessun preset'],
    );

    await chooseInput(clip);
    await until('the probe', async () => (await logLines()).some((l) => l.startsWith('[ui] probe_media: durata=0:10 ')));
    await select('destination-select', 'Condivisione leggera (MP4, 720p, 25 MB)');
    await openPanel('advanced-collapse');
    assert.equal(await text('resolution-note'), 'Il video è alto 480 pixel: resta 640×480, non viene ingrandito.');
    // The expected size beside the limit, both in the estimate's MB (25 MB of 1,000,000 bytes).
    assert.match(await text('est-size'), /^≈ \d+(\.\d+)? (KB|MB), al massimo 23\.8 MB$/);
    await select('resolution', '360');
    await win.session.executeScript(`
      const field = document.getElementById('target-size');
      field.value = '0,35';
      field.dispatchEvent(new Event('input', { bubbles: true }));`);
    await until('the computed bitrate', async () => /^\d+$/.test(await value('vbitrate')));

    // The output's automatic name beside the input.
    const output = path.join(win.work, 'festa_MavrixConverted.mp4');
    assert.equal(await value('output-path'), output);
    await win.session.executeScript(`document.getElementById('btn-start').click();`);
    await until('the end of the conversion', async () => {
      const lines = await logLines();
      return lines.includes('Conversione completata') || lines.some((l) => l.startsWith('Dimensione massima non'));
    }, 240000, 250);
    const lines = await logLines();
    assert.ok(lines.includes('Conversione completata'), lines.slice(-5).join('\n'));
    assert.ok(lines.some((l) => /^Dimensione massima 0\.35 MB: video a \d+ kbps, 2 pass$/.test(l)));

    const size = statSync(output).size;
    assert.ok(size <= 350000, `${size} bytes`);
    assert.ok(size >= 315000, `${size} bytes`);
    const { stdout } = await run(ffprobeBinary, [
      '-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', output,
    ]);
    assert.equal(stdout.trim(), '480,360');
  });
});
