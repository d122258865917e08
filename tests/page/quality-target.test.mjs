// "Qualità obiettivo" in the form: its choices, the request and the queue's item it reaches,
// what choosing it clears, the conflict it names, and the remembered settings that keep it.

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const media = { value: { duration_seconds: 60, size_bytes: null, bitrate_bps: 3000000, streams: [
  { index: 0, kind: "video", width: 1280, height: 720, sample_aspect_ratio: "1:1", rotation: 0 },
  { index: 1, kind: "audio", channels: 2, bitrate_bps: 128000 },
] } };

describe("the quality target in the form", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const load = async (answers = {}) => {
    await driver.load({ answers, defaults: { probe_media: media } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
    await driver.chooseInput("/media/in.mp4", media);
    await driver.script("dialog.save", [{ value: "/out/result.mp4" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mp4");
    await driver.openPanel("advanced-collapse");
  };
  const lastCall = async (selector, command) => {
    const before = (await driver.invocations(command)).length;
    await driver.page.click(selector);
    await driver.waitForInvocations(command, before + 1);
    await driver.settleFrame();
    return (await driver.invocations(command)).at(-1).args;
  };
  const form = () =>
    driver.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        quality: $("quality-target").value,
        vbitrate: $("vbitrate").value,
        passes: $("passes").value,
        size: $("target-size").value,
        note: $("quality-target-note").hidden ? null : $("quality-target-note").textContent,
      };
    });

  it("offers its choices, and at Nessuna the request is as before", async () => {
    await load();
    const offered = await driver.page.evaluate(() => ({
      label: document.querySelector('label[for="quality-target"]').textContent,
      options: [...document.getElementById("quality-target").options].map((o) => [o.value, o.textContent]),
    }));
    assert.deepEqual(offered, {
      label: "Qualità obiettivo",
      options: [["", "Nessuna"], ["0.99", "Come l'originale (0,99)"], ["0.98", "Alta (0,98)"], ["0.96", "Buona (0,96)"], ["0.94", "Leggera (0,94)"]],
    });
    const request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.equal("quality_target" in request, false);
    assert.equal(request.video_bitrate_kbps, 2500);
  });

  it("takes the place of the bitrate, the passes and the size, and reaches the request and the queue", async () => {
    await load();
    await driver.page.fill("#target-size", "25");
    await driver.page.selectOption("#quality-target", "0.98");
    await driver.settleFrame();
    assert.deepEqual(await form(), { quality: "0.98", vbitrate: "", passes: "1", size: "", note: null });
    const request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.deepEqual([request.quality_target, request.video_bitrate_kbps, request.pass_count, "target_size_mb" in request], [0.98, null, 1, false]);
    await driver.emit("conversion://error", "x");

    const added = (await lastCall("#btn-queue-add", "queue_add")).requests[0];
    assert.equal(added.quality_target, 0.98);
    await driver.emit("queue://changed", { items: [{ id: "a", request: added, state: "waiting", error: null }] });
    await driver.settleFrame();
    assert.match(await driver.page.$eval("#queue-list .queue-item-summary", (el) => el.textContent), / · SSIM 0,98/);

    // A bitrate typed back is named under the control, in the engine's words.
    await driver.page.fill("#vbitrate", "1800");
    assert.match((await form()).note, /^Qualità obiettivo e bitrate video non si possono usare insieme/);
    await driver.page.fill("#vbitrate", "");
    assert.equal((await form()).note, null);
  });

  it("is remembered and restored with the settings", async () => {
    await load();
    await driver.page.selectOption("#quality-target", "0.96");
    await driver.settleFrame();
    const saved = (await lastCall("#btn-start", "start_conversion")).request;
    assert.equal(saved.quality_target, 0.96);
    const remembered = (await driver.invocations("settings_save")).at(-1)?.args?.settings;
    assert.equal(remembered?.["quality-target"], "0.96");
    await driver.emit("conversion://error", "x");

    await load({ settings_load: [{ value: { settings: remembered, notice: null, startup: { mode: "last" } } }] });
    assert.equal((await form()).quality, "0.96");
    // Settings saved before the control read as "Nessuna".
    const { "quality-target": _, ...older } = remembered;
    await load({ settings_load: [{ value: { settings: older, notice: null, startup: { mode: "last" } } }] });
    assert.equal((await form()).quality, "");
  });
});
