// Queue page benchmark: the page in headless Chromium (the page tests' fake shell), timing
//  - a move in a 1,000-item queue, as the native side announces it (one operation), until the
//    next frame is drawn; and the same move delivered as the whole list (a reload), in the same run;
//  - a 10,000-item queue arriving whole (its JSON text parsed, as the shell delivers it), until
//    the rows are laid out and the next frame is drawn.
//
//   node native/bench/queue_page_bench.mjs [rounds]      (default 5; medians printed)
import os from 'node:os';

import { launchBrowser, openPage, startServer } from '../../tests/support/page_harness.mjs';

const rounds = Number(process.argv[2] ?? 5);

const item = (n) => ({
  id: `item-${n}`,
  request: {
    input_path: `/home/utente/Video/vacanze ${n}.mp4`, output_path: `/home/utente/Video/vacanze ${n}_MavrixConverted.mkv`,
    container: 'mkv', hw: 'auto', vcodec: 'hevc', acodec: 'aac', video_bitrate_kbps: 2500, audio_bitrate_kbps: 192,
    rate_control: 'vbr', pass_count: 2, framerate: null, trim_start_seconds: null, trim_end_seconds: null,
  },
  state: 'waiting',
  error: null,
});
const list = (count) => Array.from({ length: count }, (_, n) => item(n));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page: delivers the payload (a JSON text, parsed as the shell's delivery does) to
// the queue's listener, then waits until the rows are laid out and a frame has been drawn.
async function timed(driver, payloadText) {
  return driver.page.evaluate(async (text) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await frame();
    const start = performance.now();
    window.__fakeShell.emit('queue://changed', JSON.parse(text));
    void document.getElementById('queue-list').offsetHeight;
    await frame();
    return performance.now() - start;
  }, payloadText);
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const driver = await openPage(browser, server, { answers: { queue_list: [{ value: { items: [], notice: null, revision: 0 } }] } });
  await driver.waitForInvocations('preset_list', 1);
  const moveOps = [];
  const moveWhole = [];
  const load = [];
  for (let round = 0; round < rounds; round++) {
    // 1,000 items at revision r, then one item moved up.
    const base = list(1000);
    let revision = round * 10 + 1;
    await timed(driver, JSON.stringify({ revision, items: base }));
    const at = 500 + round;
    moveOps.push(await timed(driver, JSON.stringify({ revision: revision + 1, base: revision, ops: [{ op: 'move', id: `item-${at}`, at: at - 1 }] })));
    const moved = [...base];
    [moved[at - 1], moved[at]] = [moved[at], moved[at - 1]];
    moveWhole.push(await timed(driver, JSON.stringify({ revision: revision + 2, items: moved })));
    // 10,000 items arriving whole after an empty list.
    await timed(driver, JSON.stringify({ revision: revision + 3, items: [] }));
    load.push(await timed(driver, JSON.stringify({ revision: revision + 4, items: list(10000) })));
    const shown = await driver.page.$$eval('#queue-list > li', (lis) => lis.length);
    if (shown !== 10000) throw new Error(`${shown} rows shown`);
  }
  console.log(`queue_page_bench: medians of ${rounds} rounds (headless Chromium; load average ${os.loadavg()[0].toFixed(1)})`);
  console.log(`  move in a 1,000-item queue, as one change: ${median(moveOps).toFixed(1)} ms`);
  console.log(`  the same move delivered as the whole list (a reload): ${median(moveWhole).toFixed(1)} ms`);
  console.log(`  10,000 items arriving whole, parsed, laid out and drawn: ${median(load).toFixed(1)} ms`);
  await driver.close();
} finally {
  await browser.close();
  await server.close();
}
