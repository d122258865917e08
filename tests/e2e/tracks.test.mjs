// Tracks in the real window: a film with two languages and a subtitle shows what it is and
// lists its tracks; unticking the English track removes it from the output. A song (no video)
// is said to be one and converts its audio in one pass.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ffmpegBinary, ffprobeBinary, makeFilm, until, useWindow } from '../support/window_harness.mjs';

describe('tracks in the window', { timeout: 300000 }, () => {
  const win = useWindow({ before, after });
  const { text, value, logLines, click, openPanel, chooseInput, select } = win;

  it('lists both languages, and unticking one removes it from the output', async () => {
    const film = await makeFilm(path.join(win.work, 'film due lingue.mkv'));
    await chooseInput(film);
    await until('the file line', async () => (await text('file-summary')) !== '');
    assert.match(await text('file-summary'), /^0:01 · 64×64 10 fps · H\.264 · 2 tracce audio \(ita, eng\) · 1 sottotitolo \(ita\) · /);

    await openPanel('tracks-collapse');
    const rows = await win.session.executeScript(
      `return [...document.querySelectorAll('#tracks-audio .form-check')].map((r) => [r.querySelector('label').textContent, r.querySelector('input').checked]);`);
    assert.deepEqual(rows, [
      ['#1 · ita · “Italiano” · AAC · mono · predefinita', true],
      ['#2 · eng · “English” · AAC · mono', true],
    ]);
    await click('track-2');

    await select('container', 'mkv');
    const output = await value('output-path');
    assert.equal(output, path.join(win.work, 'film due lingue_MavrixConverted.mkv'));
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

  it('says that a song has no video and converts its audio, two passes asked for in one', async () => {
    const song = path.join(win.work, 'canzone.m4a');
    execFileSync(ffmpegBinary, ['-y', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'sine=frequency=440:sample_rate=8000:duration=1', '-c:a', 'aac', song]);
    await select('container', 'mp4');
    await select('acodec', 'aac');
    await chooseInput(song);
    await until('the file line', async () => /Nessuna traccia video/.test(await text('file-summary')));
    const said = "Il file non contiene video: verrà convertito solo l'audio";
    await until('the status line', async () => (await text('status-message')) === said);
    await openPanel('advanced-collapse');
    await select('passes', '2');
    const output = await value('output-path');
    assert.equal(output, path.join(win.work, 'canzone_MavrixConverted.mp4'));
    await click('btn-start');
    await until('the conversion', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);
    assert.ok((await logLines()).includes('Il file non contiene video: 2 pass non servono, uso 1 pass'));
    const report = JSON.parse(execFileSync(ffprobeBinary, ['-v', 'error', '-print_format', 'json', '-show_streams', output]).toString());
    assert.deepEqual(report.streams.map((s) => [s.codec_type, s.codec_name]), [['audio', 'aac']]);
    await select('passes', '1');
  });
});
