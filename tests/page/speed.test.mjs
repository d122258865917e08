// "Velocità" in the form: what the request says, what a start remembers, the queue's row, and
// what presets and destinations set and give back.

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 60, size_bytes: null, bitrate_bps: 3000000 } };
const FAST_DESTINATION = { name: "Rapida", settings: { container: "mkv", speed: "fastest" } };
const PRESETS = [
  { name: "Piccolo", settings: { container: "mkv", speed: "small" } },
  { name: "Di prima", settings: { container: "mp4" } },
];

describe("speed in the form", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const load = async (answers = {}) => {
    await driver.load({ answers, defaults: { probe_media: PROBE } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
    await driver.chooseInput("/media/in.mp4", PROBE);
    await driver.script("dialog.save", [{ value: "/out/result.mp4" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mp4");
    await driver.openPanel("advanced-collapse");
  };

  const lastCall = async (selector, command) => {
    const before = (await driver.invocations(command)).length;
    await driver.page.click(selector);
    await driver.waitForInvocations(command, before + 1);
    return (await driver.invocations(command)).at(-1).args;
  };

  const start = async () => {
    const request = (await lastCall("#btn-start", "start_conversion")).request;
    const remembered = (await driver.invocations("settings_save")).at(-1).args.settings;
    await driver.emit("conversion://error", "x");
    return { request, remembered };
  };

  it("offers the four speeds at Standard, and a start sends and remembers only a chosen one", async () => {
    await load();
    const control = await driver.page.evaluate(() => {
      const select = document.getElementById("speed");
      return {
        label: document.querySelector('label[for="speed"]').textContent,
        options: [...select.options].map((o) => [o.value, o.textContent]),
        value: select.value,
        advanced: select.closest("#advanced-collapse") !== null,
      };
    });
    assert.deepEqual(control, {
      label: "Velocità",
      options: [["fastest", "Massima"], ["fast", "Veloce"], ["standard", "Standard"], ["small", "Lenta (file più piccolo)"]],
      value: "standard",
      advanced: true,
    });
    // Standard: the request and the settings of today, without the member.
    let run = await start();
    assert.equal("speed" in run.request, false);
    assert.equal("speed" in run.remembered, false);

    for (const speed of ["fastest", "fast", "small"]) {
      await driver.page.selectOption("#speed", speed);
      run = await start();
      assert.equal(run.request.speed, speed);
      assert.equal(run.remembered.speed, speed);
    }
    await driver.page.selectOption("#speed", "fast");
    const added = (await lastCall("#btn-queue-add", "queue_add")).requests[0];
    assert.equal(added.speed, "fast");
    await driver.emit("queue://changed", { items: [{ id: "a", request: added, state: "waiting", error: null }] });
    await driver.settleFrame();
    const summary = await driver.page.$eval("#queue-list .queue-item-summary", (el) => el.textContent);
    assert.match(summary, / · 1 pass · Velocità veloce → /);
  });

  it("is restored at start-up and set by presets and destinations, Standard where they do not name it", async () => {
    await load({
      settings_load: [{ value: { settings: { speed: "small" }, notice: null, startup: { mode: "last" } } }],
      preset_list: [{ value: { presets: PRESETS, destinations: [FAST_DESTINATION], notice: null, startup: { mode: "last" } } }],
    });
    const speed = () => driver.value("#speed");
    assert.equal(await speed(), "small");

    await driver.page.selectOption("#preset-select", "Di prima");
    assert.equal(await speed(), "standard");
    await driver.page.selectOption("#preset-select", "Piccolo");
    assert.equal(await speed(), "small");

    // A destination sets it; "Nessuna destinazione" gives back what the form had.
    await driver.page.selectOption("#speed", "fast");
    await driver.page.selectOption("#destination-select", FAST_DESTINATION.name);
    await driver.settleFrame();
    assert.equal(await speed(), "fastest");
    await driver.page.selectOption("#destination-select", "");
    await driver.settleFrame();
    assert.equal(await speed(), "fast");

    // A value the control does not offer leaves it as it is.
    await load({ settings_load: [{ value: { settings: { speed: "turbo" }, notice: null, startup: { mode: "last" } } }] });
    assert.equal(await speed(), "standard");

    // A saved preset keeps it.
    await driver.page.selectOption("#speed", "fastest");
    await driver.page.click("#btn-preset-save");
    await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
    await driver.page.fill("#preset-name", "Mio");
    const saved = await lastCall("#btn-preset-confirm", "preset_save");
    assert.equal(saved.settings.speed, "fastest");
  });
});
