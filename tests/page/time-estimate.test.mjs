// Time told to the user: the estimate under the form before "Avvia" (asked of the engine once
// the form settles, only the latest form's answer shown) and the time left while a conversion
// runs, in the progress card and the status line.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";
import { estimateLineText, nextTimeLeft, timeLeftText } from "../../src/controller/pure/time-left.js";

describe("time texts and the reckoning of the time left", () => {
  it("says the estimate in minutes, under a minute and for an encoder too slow to measure", () => {
    // [answer, line]
    const cases = [
      [{ seconds: 12.5, basis: "whole" }, "Tempo stimato: < 1 min"],
      [{ seconds: 59.9, basis: "trial" }, "Tempo stimato: < 1 min"],
      [{ seconds: 60, basis: "trial" }, "Tempo stimato: ~1 min"],
      [{ seconds: 150, basis: "trial" }, "Tempo stimato: ~3 min"],
      [{ seconds: 3600, basis: "trial" }, "Tempo stimato: ~1 h"],
      [{ seconds: 3900, basis: "trial" }, "Tempo stimato: ~1 h 5 min"],
      [{ seconds: null, basis: "slow" }, "Tempo stimato: molto lungo (codifica lenta)"],
      [{ seconds: null, basis: "slow", at_least_seconds: 30 }, "Tempo stimato: molto lungo (codifica lenta)"],
      [{ seconds: null, basis: "slow", at_least_seconds: 179 }, "Tempo stimato: oltre 2 min (codifica lenta)"],
      [{ seconds: null, basis: "slow", at_least_seconds: 7300 }, "Tempo stimato: oltre 2 h 1 min (codifica lenta)"],
      [null, null],
      [{ seconds: "12" }, null],
      [{ seconds: -1 }, null],
    ];
    for (const [answer, line] of cases) assert.equal(estimateLineText(answer), line, JSON.stringify(answer));
    // [seconds, text]
    const left = [
      [5, "meno di 1 min rimanente"],
      [95, "circa 2 min rimanenti"],
      [7260, "circa 2 h 1 min rimanenti"],
      [NaN, ""],
      [null, ""],
    ];
    for (const [seconds, text] of left) assert.equal(timeLeftText(seconds), text, String(seconds));
  });

  it("tells the time left once meaningful, smoothed, and starts again when the percent goes back", () => {
    // [what, [[percent, ms]...], seconds after the last event (null: nothing said)]
    const cases = [
      ["steady pace: 1 % a second", [[2, 0], [3, 1000], [4, 2000], [5, 3000], [10, 8000]], 90],
      ["too early in time", [[2, 0], [5, 2000]], null],
      ["too early in percent", [[0, 0], [1, 4000], [2, 8000]], null],
      ["no percent (no duration)", [[0, 0], [0, 5000]], null],
      ["done", [[2, 0], [50, 3000], [100, 6000]], null],
      // 84 s at the steady pace, 4 s at the burst's.
      ["one burst moves the smoothed pace only part of the way", [[2, 0], [3, 1000], [4, 2000], [5, 3000], [6, 4000], [16, 4500]], [40, 84]],
      ["a percent that goes back starts again", [[2, 0], [50, 4000], [1, 5000], [10, 6000]], null],
      ["not a number", [[2, 0], [5, 3000], ["x", 4000]], null],
    ];
    for (const [what, events, expected] of cases) {
      let state = null;
      let seconds = null;
      for (const [percent, ms] of events) ({ state, seconds } = nextTimeLeft(state, percent, ms));
      if (Array.isArray(expected)) {
        assert.ok(seconds > expected[0] && seconds < expected[1], `${what}: ${seconds}`);
      } else if (expected === null) {
        assert.equal(seconds, null, what);
      } else {
        assert.ok(Math.abs(seconds - expected) < 1e-6, `${what}: ${seconds}`);
      }
    }
  });
});

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

describe("time in the window", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load({ defaults: { probe_media: PROBE, estimate_time: { deferred: true } } }));
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const line = () => driver.page.evaluate(() => {
    const el = document.getElementById("est-time");
    return el.hidden ? null : el.textContent;
  });
  const waitLine = (text) =>
    driver.page.waitForFunction((t) => {
      const el = document.getElementById("est-time");
      return (el.hidden ? null : el.textContent) === t;
    }, text);

  it("shows the estimate for the form, follows the codec and drops an answer for an earlier form", async () => {
    await driver.chooseInput("/media/in.mp4", PROBE);
    await driver.waitForPending("estimate_time", 1);
    assert.equal(await line(), "Tempo stimato: calcolo…");
    const first = (await driver.invocations("estimate_time"))[0].args.request;
    assert.equal(first.input_path, "/media/in.mp4");
    assert.equal(first.vcodec, "h264");

    // The codec changes while the first answer is on its way: that answer is for another form.
    await driver.page.selectOption("#vcodec", "hevc");
    await driver.waitForPending("estimate_time", 2);
    assert.equal((await driver.invocations("estimate_time"))[1].args.request.vcodec, "hevc");
    await driver.settle("estimate_time", 0, { value: { seconds: 20, basis: "whole" } });
    await driver.settleFrame();
    assert.equal(await line(), "Tempo stimato: calcolo…");
    await driver.settle("estimate_time", 0, { value: { seconds: 150, basis: "trial" } });
    await waitLine("Tempo stimato: ~3 min");

    // An unchanged form is not asked again; a refused one says nothing here.
    await driver.page.selectOption("#vcodec", "hevc");
    await driver.page.selectOption("#vcodec", "av1");
    await driver.waitForPending("estimate_time", 1);
    await driver.settle("estimate_time", 0, { value: { seconds: null, basis: "slow" } });
    await waitLine("Tempo stimato: molto lungo (codifica lenta)");
    await driver.page.selectOption("#vcodec", "vp9");
    await driver.waitForPending("estimate_time", 1);
    await driver.settle("estimate_time", 0, { error: "Encoder video non supportato" });
    await waitLine(null);
    assert.equal((await driver.invocations("estimate_time")).length, 4);
  });

  it("asks nothing for a file without duration", async () => {
    await driver.chooseInput("/media/stream.ts", { value: { duration_seconds: null, size_bytes: 1000, bitrate_bps: null } });
    await driver.page.selectOption("#vcodec", "hevc");
    await driver.settleFrame();
    assert.equal(await line(), null);
    assert.equal((await driver.invocations("estimate_time")).length, 0);
  });

  it("shows the time left in the progress card and the status line once the pace tells it", async () => {
    await driver.chooseInput("/media/in.mp4", PROBE);
    await driver.script("dialog.save", [{ value: "/out/result.mkv" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mkv");
    // The page's clock, set by the test: the reckoning reads nothing else.
    await driver.page.evaluate(() => {
      window.__now = 1000;
      performance.now = () => window.__now;
    });
    await driver.page.click("#btn-start");
    await driver.waitForInvocations("start_conversion", 1);
    await driver.emit("conversion://started", { job_id: 5, input_path: "/media/in.mp4", output_path: "/out/result.mkv", encoder: "libx264" }, { job_id: 5 });
    const progress = async (percent, now) => {
      await driver.page.evaluate((n) => { window.__now = n; }, now);
      await driver.emit("conversion://progress", { percent, out_time_seconds: percent, speed: "1x" }, { job_id: 5 });
    };
    const shown = () => Promise.all([driver.text("#progress-left"), driver.text("#status-run")]);

    await progress(2, 1000);
    assert.deepEqual(await shown(), ["", "in.mp4 · 2%"]);
    await progress(5, 4000);
    // 3 % in 3 s: 95 % left take 95 s.
    assert.deepEqual(await shown(), ["· circa 2 min rimanenti", "in.mp4 · 5% · circa 2 min rimanenti"]);
    await driver.emit("conversion://done", "Conversione completata", { job_id: 5 });
    assert.equal(await driver.text("#progress-left"), "");
  });
});
