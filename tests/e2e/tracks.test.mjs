// Tracks in the real window: a film with two languages and a subtitle shows what it is and
// lists its tracks; unticking the English track removes it from the output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ffmpegBinary, ffprobeBinary, openApp, pageHelpers, startDriver, tempDir, until, waitForPage } from './harness.mjs';

// Two AAC tracks (Italian, English), a SubRip subtitle and two chapters, 64x64 for a second.
function makeFilm(file, dir) {
  const srt = path.join(dir, 'sub.srt');
  const meta = path.join(dir, 'meta.txt');
  execFileSync('sh', ['-c', `printf '1\\n00:00:00,000 --> 00:00:00,500\\nCiao\\n' > "$1"`, 'sh', srt]);
  execFileSync('sh', ['-c', `printf ';FFMETADATA1\\ntitle=Film\\n[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=0\\nEND=500\\ntitle=Uno\\n[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=500\\nEND=1000\\ntitle=Due\\n' > "$1"`, 'sh', meta]);
  execFileSync(ffmpegBinary, [
    '-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', 'testsrc2=size=64x64:rate=10:duration=1',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=8000:duration=1',
    '-f', 'lavfi', '-i', 'sine=frequency=880:sample_rate=8000:duration=1',
    '-i', srt, '-i', meta,
    '-map', '0', '-map', '1', '-map', '2', '-map', '3', '-map_metadata', '4', '-map_chapters', '4',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-c:s', 'srt',
    '-metadata:s:a:0', 'language=ita', '-metadata:s:a:0', 'title=Italiano',
    '-metadata:s:a:1', 'language=eng', '-metadata:s:a:1', 'title=English',
    '-metadata:s:s:0', 'language=ita', '-disposition:a:0', 'default', '-disposition:a:1', '0',
    file,
  ]);
  return file;
}

describe('tracks in the window', { timeout: 300000 }, () => {
  let driver;
  let session;
  let work;
  const { text, value, logLines, click, openPanel, chooseInput, select } = pageHelpers(() => session);

  before(async () => {
    work = tempDir();
    driver = await startDriver();
    session = await openApp(driver);
    await waitForPage(session);
  });

  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    if (work) work.remove();
  });

  it('lists both languages, and unticking one removes it from the output', async () => {
    const film = makeFilm(path.join(work.dir, 'film due lingue.mkv'), work.dir);
    await chooseInput(film);
    await until('the file line', async () => (await text('file-summary')) !== '');
    assert.match(await text('file-summary'), /^0:01 · 64×64 10 fps · H\.264 · 2 tracce audio \(ita, eng\) · 1 sottotitolo \(ita\) · /);

    await openPanel('tracks-collapse');
    const rows = await session.executeScript(
      `return [...document.querySelectorAll('#tracks-audio .form-check')].map((r) => [r.querySelector('label').textContent, r.querySelector('input').checked]);`);
    assert.deepEqual(rows, [
      ['#1 · ita · “Italiano” · AAC · mono · predefinita', true],
      ['#2 · eng · “English” · AAC · mono', true],
    ]);
    await click('track-2');

    await select('container', 'mkv');
    const output = await value('output-path');
    assert.equal(output, path.join(work.dir, 'film due lingue_MavrixConverted.mkv'));
    await select('acodec', 'aac');
    await click('btn-start');
    await until('the conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);

    const report = JSON.parse(execFileSync(ffprobeBinary, [
      '-v', 'error', '-print_format', 'json', '-show_streams', '-show_chapters', output,
    ]).toString());
    const tracks = report.streams.map((s) => [s.codec_type, s.codec_name, s.tags?.language ?? '', s.tags?.title ?? '']);
    assert.deepEqual(tracks, [
      ['video', 'h264', '', ''],
      ['audio', 'aac', 'ita', 'Italiano'],
      ['subtitle', 'subrip', 'ita', ''],
    ], (await logLines()).slice(-8).join('\n'));
    assert.equal(report.chapters.length, 2);
  });
});
