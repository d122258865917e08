// "Volume uniforme" in the form: its choices, the request's member (only when chosen), the
// remembered settings and a preset that does not name it.

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const MEDIA = {
  value: {
    duration_seconds: 10, size_bytes: null, bitrate_bps: 1000000,
    streams: [{ index: 0, kind: "video", width: 640, height: 360, sample_aspect_ratio: "1:1", rotation: 0 }, { index: 1, kind: "audio", channels: 2, bitrate_bps: 128000 }],
  },
};
const MINE = { name: "Mio", settings: { container: "mkv", acodec: "aac" } };

describe("Volume uniforme in the form", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });

  const load = async (answers = {}) => {
    await driver.load({ answers, defaults: { probe_media: MEDIA } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
    await driver.chooseInput("/media/in.mp4", MEDIA);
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

  it("offers the targets, sends the one chosen, remembers it, and a preset without it clears it", async () => {
    await load({ preset_list: [{ value: { presets: [MINE], destinations: [], notice: null, startup: { mode: "last" } } }] });
    const offered = await driver.page.evaluate(() => ({
      label: document.querySelector('label[for="loudness"]').textContent,
      options: [...document.getElementById("loudness").options].map((o) => [o.value, o.textContent]),
      value: document.getElementById("loudness").value,
    }));
    assert.deepEqual(offered, {
      label: "Volume uniforme",
      options: [["", "Nessuno"], ["-14", "Streaming (−14 LUFS)"], ["-16", "Web e podcast (−16 LUFS)"], ["-23", "TV (−23 LUFS)"]],
      value: "",
    });
    await driver.page.selectOption("#acodec", "aac");
    const plain = (await lastCall("#btn-start", "start_conversion")).request;
    assert.equal("loudness_lufs" in plain, false);
    assert.equal("loudness" in (await driver.invocations("settings_save")).at(-1).args.settings, false);
    await driver.emit("conversion://error", "x");

    await driver.page.selectOption("#loudness", "-23");
    assert.equal((await lastCall("#btn-start", "start_conversion")).request.loudness_lufs, -23);
    assert.equal((await driver.invocations("settings_save")).at(-1).args.settings.loudness, "-23");
    await driver.emit("conversion://error", "x");
    assert.equal((await lastCall("#btn-queue-add", "queue_add")).requests[0].loudness_lufs, -23);

    await driver.page.selectOption("#preset-select", "Mio");
    await driver.settleFrame();
    assert.equal(await driver.page.$eval("#loudness", (el) => el.value), "");

    await load({ settings_load: [{ value: { settings: { acodec: "aac", loudness: "-16" }, notice: null, startup: { mode: "last" } } }] });
    assert.equal(await driver.page.$eval("#loudness", (el) => el.value), "-16");
  });
});
