// The window says what happens, in the real window: every refusal in the status line (in view
// at 1100 x 850 and 800 x 600), a pair WEBM cannot take said with what would work (every
// choice offered), the hardware methods this machine cannot run told beside the choice, the question before replacing a file,
// the edited preset's mark, typed and keyboard trim reaching the request, a cancel by job id
// that comes too late, and a cancel answered while a tool that never answers holds the
// command line.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { By, Key } from 'selenium-webdriver';

import { hangingTool, withTools } from '../support/fault_tools.mjs';
import { appBinary, inPage, makeClip, probeOutput, until, useWindow } from '../support/window_harness.mjs';

describe('status line and honest choices in the window', { timeout: 600000 }, () => {
  const clips = {};

  const win = useWindow({ before, after }, {
    setUp: async () => {
      clips.short = await makeClip(path.join(win.work, 'clip.mp4'), 1, '64x64');
      clips.ten = await makeClip(path.join(win.work, 'dieci.mp4'), 10, '64x64');
      clips.long = await makeClip(path.join(win.work, 'lungo.mp4'), 30, '320x240');
      clips.notVideo = path.join(win.work, 'non un video.mp4');
      writeFileSync(clips.notVideo, 'questo non è un video\n');
    },
  });
  const { text, value, logLines, click, openPanel, chooseInput, chooseOutput, select } = win;
  const exec = (script, ...args) => win.session.executeScript(script, ...args);
  const status = () => exec(`
    const m = document.getElementById('status-message');
    return { text: m.textContent, kind: m.dataset.kind ?? null };`);
  // Where the status line is, with the page scrolled to its top and to its end.
  const statusLineInView = () => exec(`
    const inView = () => {
      const r = document.getElementById('status-line').getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight + 0.5;
    };
    window.scrollTo({ top: 0, behavior: 'instant' });
    const top = inView();
    window.scrollTo({ top: document.body.scrollHeight, behavior: 'instant' });
    const end = inView();
    window.scrollTo({ top: 0, behavior: 'instant' });
    return [top, end, document.documentElement.scrollHeight > window.innerHeight];`);
  // Presses "Avvia" and waits for the status line to say something new.
  // kind: the kind of message awaited, when another may come first (a pair the container
  // cannot take is said again as the start clears the line, before the engine's refusal).
  async function startAndReadStatus(kind = null) {
    await exec(`const m = document.getElementById('status-message'); m.replaceChildren(); delete m.dataset.kind;`);
    await click('btn-start');
    return until('a message in the status line', async () => {
      const now = await status();
      return now.text !== '' && now.kind !== 'info' && (kind === null || now.kind === kind) ? now : null;
    }, 60000);
  }
  const options = (id) => exec(
    `return [...document.getElementById(arguments[0]).options].map((o) => [o.value, o.disabled, o.title, o.textContent]);`, id);

  it('shows each refusal in the status line, which stays in view at 1100 x 850 and 800 x 600', async () => {
    const size = await exec('return [window.outerWidth, window.outerHeight];');
    assert.deepEqual(size, [1100, 850]);
    // The page is longer than the window once the panels are open; the line stays put.
    await openPanel('log-collapse');
    await openPanel('queue-collapse');
    assert.deepEqual(await statusLineInView(), [true, true, true]);

    // "Avvia" with no input.
    assert.deepEqual(await startAndReadStatus(), { text: 'Seleziona un file di input.', kind: 'error' });

    // A file that is not a video: the probe says so, and "Avvia" fails with the engine's text.
    await chooseInput(clips.notVideo);
    await until('the probe warning', async () => (await status()).kind === 'warning');
    assert.equal((await status()).text, 'Il file non sembra un video leggibile: non se ne ricava la durata');
    assert.ok((await logLines()).some((l) => l.startsWith('[ui] probe_media: durata non disponibile')));
    await chooseOutput(path.join(win.work, 'dal non video.mp4'));
    // "Avvia" asks first about a file that could not be read; the user goes on.
    await exec(`document.getElementById('confirm-modal').addEventListener('shown.bs.modal',
      () => document.getElementById('btn-confirm-ok').click(), { once: true });`);
    const failed = await startAndReadStatus();
    assert.equal(failed.kind, 'error');
    const lastUi = (await logLines()).filter((l) => l.startsWith('[ui] Errore avvio: ') || !l.startsWith('[')).at(-1);
    // A run's failure names its file before the engine's text.
    const said = failed.text.startsWith(`${path.basename(clips.notVideo)}: `)
      ? failed.text.slice(path.basename(clips.notVideo).length + 2)
      : failed.text;
    assert.ok(lastUi.endsWith(said), `${failed.text} / ${lastUi}`);

    // The output is the input.
    await chooseInput(clips.short);
    await chooseOutput(clips.short);
    assert.deepEqual(await startAndReadStatus(), {
      text: 'Errore avvio: Il file di output coincide con il file di input',
      kind: 'error',
    });

    await win.session.manage().window().setRect({ width: 800, height: 600 });
    await until('the smaller window', async () => (await exec('return window.innerWidth;')) <= 800);
    assert.deepEqual(await statusLineInView(), [true, true, true]);
    await win.session.manage().window().setRect({ width: 1100, height: 850 });
    await until('the default size again', async () => (await exec('return window.outerWidth;')) === 1100);
  });

  it('offers every choice, says a pair WEBM cannot take with what would work, and the start is refused', async () => {
    await select('container', 'mp4');
    await select('vcodec', 'h264');
    await select('acodec', 'copy');
    // Another file than the last one, so that the dialog's answer is what the wait sees.
    await chooseInput(clips.ten);
    await select('container', 'webm');
    const copyRefused = "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare";
    await until('the input\'s audio known', async () => (await options('acodec'))[0][2] === copyRefused);
    // Nothing is disabled and nothing moved; the engine's text is the tooltip of what WEBM refuses.
    const vcodec = await options('vcodec');
    assert.deepEqual(vcodec.filter(([, off]) => off), []);
    assert.deepEqual(vcodec.find(([v]) => v === 'h264').slice(0, 3), [
      'h264', false, 'Il contenitore WEBM non supporta il video H.264',
    ]);
    assert.deepEqual(vcodec.filter(([, , title]) => title === '').map(([v]) => v), ['vp9', 'av1']);
    const acodec = await options('acodec');
    assert.deepEqual(acodec.filter(([, off]) => off), []);
    assert.equal(acodec[0][2], copyRefused);
    assert.deepEqual([await value('vcodec'), await value('acodec')], ['h264', 'copy']);
    // Said at once, with the pair that would work; the audio's part may come on its own, once
    // the input's audio is known.
    const said = await until('the pair said', async () => {
      const now = await status();
      return now.text.endsWith('scegli un audio da ricodificare') ? now : null;
    });
    assert.equal(said.kind, 'warning');
    assert.ok(said.text.startsWith('Il contenitore WEBM non supporta il video H.264: scegli VP9 o AV1'), said.text);
    assert.ok((await logLines()).some((l) => l.startsWith('[ui] Il contenitore WEBM non supporta il video H.264: scegli VP9 o AV1')));
    // The start sends the pair the form shows and the engine refuses it before encoding.
    assert.deepEqual(await startAndReadStatus('error'), {
      text: 'Errore avvio: Il contenitore WEBM non supporta il video H.264', kind: 'error',
    });
    assert.equal(await text('chip-state'), 'Stato: Idle');
    // Back to MP4 the pair works; the choice made stays.
    await select('container', 'mp4');
    assert.deepEqual([await value('vcodec'), await value('acodec')], ['h264', 'copy']);
  });

  it('offers the hardware methods as ffmpeg lists them and tells the ones this machine cannot run', async () => {
    const info = (await inPage(win.session, `return await window.shell.invoke('ffmpeg_info', {});`)).value;
    const families = { nvenc: ['h264_nvenc', 'hevc_nvenc'], qsv: ['h264_qsv', 'hevc_qsv'], amf: ['h264_amf', 'hevc_amf'] };
    const labels = { auto: 'Auto', none: 'Nessuna', nvenc: 'NVIDIA (NVENC)', qsv: 'Intel (Quick Sync)', amf: 'AMD (AMF)' };
    // No GPU on the test machines: every method's test fails, and its tooltip says why.
    const hw = await until('the hardware verdicts', async () => {
      const list = await options('hw');
      return list.filter(([v]) => v in families).every(([, , title]) => title !== '') ? list : null;
    }, 120000);
    for (const [option, off, , label] of hw) {
      assert.equal(label, labels[option]);
      const listed = option in families ? families[option].some((name) => info.encoders.includes(name)) : true;
      assert.equal(off, !listed, option);
    }
    const offered = hw.find(([v, off]) => v in families && !off);
    if (!offered) return;
    // Choosing one says what the start will use instead; the choice stays.
    await select('vcodec', 'h264');
    await select('hw', offered[0]);
    assert.deepEqual(await status(), { text: `${labels[offered[0]]} non funziona su questo computer: verrà usato libx264`, kind: 'warning' });
    assert.equal(await value('hw'), offered[0]);
    await select('hw', 'auto');
    assert.deepEqual(await status(), { text: '', kind: null });
  });

  it('asks before Avvia writes over an existing file, and leaves it untouched on Annulla', async () => {
    await select('container', 'mp4');
    await select('vcodec', 'h264');
    await select('acodec', 'copy');
    // The output chosen by hand earlier would stay: start from the automatic name.
    await exec(`document.getElementById('output-path').value = '';`);
    await chooseInput(clips.short);
    // The name is proposed once the file has been probed.
    const output = await until('the proposed output', async () => {
      const proposed = await value('output-path');
      return path.basename(proposed) === 'clip_MavrixConverted.mp4' ? proposed : null;
    });
    writeFileSync(output, 'il file di prima\n');
    const logBefore = (await logLines()).length;

    const answer = async (button) => {
      await click('btn-start');
      await until('the question', () => exec(`return document.getElementById('confirm-modal').classList.contains('show');`));
      const question = await text('confirm-modal-text');
      await until('the dialog ready', () => exec(`return !document.getElementById('confirm-modal').classList.contains('fade') || getComputedStyle(document.getElementById('confirm-modal')).opacity === '1';`));
      await win.session.findElement(By.id(button)).click();
      await until('the dialog closed', () => exec(`const m = document.getElementById('confirm-modal');
        return !m.classList.contains('show') && getComputedStyle(m).display === 'none' && !document.querySelector('.modal-backdrop');`));
      return question;
    };
    assert.equal(await answer('btn-confirm-cancel'), 'Il file clip_MavrixConverted.mp4 esiste già. Sostituirlo?');
    assert.equal(readFileSync(output, 'utf8'), 'il file di prima\n');
    assert.equal(await text('chip-state'), 'Stato: Idle');
    assert.ok(!(await logLines()).slice(logBefore).some((l) => l.startsWith('[ui] Avvio conversione')));

    await answer('btn-confirm-ok');
    await until('converted', async () => (await text('chip-state')) === 'Stato: Convertito', 120000);
    assert.ok((await probeOutput(output)).frames > 0);
    assert.deepEqual(await status(), { text: 'Conversione completata: clip_MavrixConverted.mp4', kind: 'success' });
    assert.deepEqual(
      await exec(`const b = document.getElementById('status-action'); return [b.hidden, b.textContent.trim()];`),
      [false, 'Apri cartella'],
    );
  });

  it('marks a preset the form no longer matches', async () => {
    await select('container', 'mkv');
    await click('btn-preset-save');
    await until('the preset dialog', () => exec(`return document.getElementById('preset-name') === document.activeElement;`));
    await win.session.findElement(By.id('preset-name')).sendKeys('Film');
    await win.session.findElement(By.id('btn-preset-confirm')).click();
    const names = () => exec(`return [...document.getElementById('preset-select').options].map((o) => o.textContent);`);
    await until('the preset saved', async () => (await names()).includes('Film'));
    await until('the dialog closed', () => exec(`return !document.getElementById('preset-modal').classList.contains('show');`));
    await select('vcodec', 'hevc');
    assert.deepEqual(await names(), ['Nessun preset', 'Film (modificato)']);
    await select('vcodec', 'h264');
    assert.deepEqual(await names(), ['Nessun preset', 'Film']);
  });

  it('takes the trim from the keyboard and from typed times into the request', async () => {
    await select('container', 'mp4');
    await chooseInput(clips.ten);
    await until('the duration', async () => (await text('trim-end-label')) === '0:10');
    await openPanel('trim-collapse');
    const handleOpacity = () => exec(`return getComputedStyle(document.getElementById('trim-handle-start')).opacity;`);
    // Only a disabled editor dims its handles; with the trim merely off they are drawn whole.
    assert.equal(await handleOpacity(), '1', 'the handles are drawn whole while the trim is off');
    await click('trim-enable');
    await until('the handles on', async () => (await handleOpacity()) === '1');

    const press = async (id, ...keys) => {
      await exec(`document.getElementById(arguments[0]).focus();`, id);
      if (keys.length) await win.session.actions({ async: true }).sendKeys(...keys).perform();
    };
    await press('trim-handle-start', Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
    assert.equal(await value('trim-start'), '0.3');
    await win.session.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.ARROW_RIGHT).keyUp(Key.SHIFT).perform();
    assert.equal(await value('trim-start'), '1.3');
    await win.session.actions({ async: true }).sendKeys(Key.HOME).perform();
    assert.equal(await value('trim-start'), '0');
    await press('trim-handle-end', Key.ARROW_LEFT);
    assert.equal(await value('trim-end'), '9.9');
    await win.session.actions({ async: true }).sendKeys(Key.END).perform();
    assert.equal(await value('trim-end'), '10');
    await press('trim-handle-start');
    await win.session.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.ARROW_RIGHT).keyUp(Key.SHIFT).perform();
    assert.equal(await value('trim-start'), '1');

    // Typed times: the end label as m:ss.d, Enter to take it.
    await exec(`document.getElementById('trim-end-label').focus();`);
    await win.session.actions({ async: true }).sendKeys('0:05.5', Key.ENTER).perform();
    await until('the typed end', async () => (await value('trim-end')) === '5.5');
    assert.equal(await text('trim-end-label'), '0:05');

    await click('btn-queue-add');
    const request = await until('the queued request', async () => {
      const answer = await inPage(win.session, `return await window.shell.invoke('queue_list', {});`);
      return answer.value?.items?.at(-1)?.request ?? null;
    });
    assert.deepEqual([request.trim_start_seconds, request.trim_end_seconds], [1, 5.5]);
  });

  it('leaves the next queue item running to "Convertito" when a cancel names a job that has ended', async () => {
    await inPage(win.session, `
      window.__started = [];
      await window.shell.listen('conversion://started', (e) => window.__started.push([e.queue_item, e.job_id]));
      const items = (await window.shell.invoke('queue_list', {})).items;
      for (const item of items) await window.shell.invoke('queue_remove', { id: item.id });`);
    const request = (input, output) => ({
      input_path: input, output_path: output, container: 'mp4', hw: 'none', vcodec: 'h264', acodec: 'copy',
      video_bitrate_kbps: 300, audio_bitrate_kbps: null, rate_control: 'vbr', pass_count: 1, framerate: null,
      trim_start_seconds: null, trim_end_seconds: null,
    });
    const added = await inPage(win.session, `return await window.shell.invoke('queue_add', { requests: args[0] });`, [
      request(clips.short, path.join(win.work, 'coda primo.mp4')),
      request(clips.long, path.join(win.work, 'coda secondo.mp4')),
    ]);
    const [first, second] = added.value.map((item) => item.id);
    await openPanel('queue-collapse');
    await click('btn-queue-start');
    const started = await until('the second item started', async () => {
      const seen = await exec('return window.__started;');
      return seen.length >= 2 ? seen : null;
    }, 120000);
    assert.deepEqual(started.map(([item]) => item), [first, second]);
    const firstJob = started[0][1];
    assert.ok(started[1][1] > firstJob);

    const answer = await inPage(win.session, `return await window.shell.invoke('cancel_conversion', { job_id: args[0] });`, firstJob);
    assert.deepEqual(answer.value, { job_id: firstJob, cancelled: false });
    await until('the log says so', async () =>
      (await logLines()).includes(`Annullamento ignorato: la conversione ${firstJob} è già terminata`));
    const stateOf = (id) => exec(`return document.querySelector('#queue-list li[data-id="' + arguments[0] + '"] .queue-item-state')?.textContent;`, id);
    await until('the second item converted', async () => (await stateOf(second)) === 'Convertito', 240000);
    assert.equal(await stateOf(first), 'Convertito');
    // The form's run display never took the queue's items for its own.
    assert.notEqual(await text('progress-state'), 'Annullato');
  });
});

describe('a cancel beside a command that hangs', { timeout: 240000 }, () => {
  let binary;
  const win = useWindow({ before, after }, {
    binary: () => binary,
    setUp: async () => {
      binary = withTools(win.work, appBinary, { ffprobe: hangingTool(path.join(win.work, 'ffprobe.pid')) });
    },
  });

  it('is answered while a probe waits for an ffprobe that never answers', async () => {
    const clip = await makeClip(path.join(win.work, 'attesa.mp4'), 1, '64x64');
    const outcome = await inPage(win.session, `
      let probed = false;
      window.shell.invoke('probe_media', { inputPath: args[0] }).finally(() => { probed = true; });
      // Sent after the probe: on the one command line it would wait for the probe's deadline.
      const cancelled = await window.shell.invoke('cancel_conversion', {});
      // Nothing runs the queue: its stop is refused, and as promptly.
      const stopped = await window.shell.invoke('queue_stop', {}).then(() => 'answered', (error) => String(error?.message ?? error));
      return { cancelled, stopped, probed };`, clip);
    assert.deepEqual(outcome.value, {
      cancelled: null, stopped: "La coda non è in corso: non c'è nulla da fermare", probed: false,
    });
  });
});
