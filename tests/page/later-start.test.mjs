// What the page's first paint does not wait for: the "Coda" card, the presets and the files of
// a second launch come once the page has loaded and been drawn, queue-add.js when first used;
// a user who adds to the queue before they have come loses nothing.

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_INFO, openPage, pageSuite } from "../support/page_harness.mjs";
import { FORM_REQUEST, queueItem } from "../support/page_requests.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

describe("the start-up after the first paint", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  // The controller modules the page has fetched (by file name), each with whether it came after the load event.
  const moduleLoads = () =>
    driver.page.evaluate(() => {
      const { loadEventEnd } = performance.getEntriesByType("navigation")[0];
      return Object.fromEntries(
        performance
          .getEntriesByType("resource")
          .filter((entry) => entry.name.includes("/controller/"))
          .map((entry) => [new URL(entry.name).pathname.split("/").pop(), entry.startTime >= loadEventEnd]),
      );
    });

  const pickFiles = async (input, output) => {
    await driver.chooseInput(input, PROBE);
    await driver.script("dialog.save", [{ value: output }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction((o) => document.getElementById("output-path").value === o, output);
  };

  const queueAdds = async (count) => {
    await driver.waitForInvocations("queue_add", count);
    return (await driver.invocations("queue_add")).map((call) => call.args);
  };

  it("loads the card's modules after the page, and then adds at once", async () => {
    await driver.load({ defaults: { probe_media: PROBE } });
    await driver.waitForListener("shell://hand-over");
    await driver.settleFrame();
    const loads = await moduleLoads();
    for (const name of ["startup.js", "input.js", "conversion.js", "trim-editor.js", "queue-loader.js"]) {
      assert.equal(loads[name], false, `${name} with the page`);
    }
    for (const name of ["startup-later.js", "queue.js", "queue-rows.js", "queue-add.js", "presets.js", "hand-over.js"]) {
      assert.equal(loads[name], true, `${name} after the page`);
    }

    await pickFiles("/media/in.mp4", "/out/result.mkv");
    // Loaded: a refusal is on the status line as the click returns, as for the rest of the form.
    await driver.page.evaluate(() => (document.getElementById("output-path").value = ""));
    await driver.page.click("#btn-queue-add");
    assert.equal(await driver.text("#status-message"), "Seleziona un percorso di output.");
    await driver.page.evaluate(() => (document.getElementById("output-path").value = "/out/result.mkv"));
    await driver.page.click("#btn-queue-add");
    assert.deepEqual(await queueAdds(1), [{ requests: [FORM_REQUEST] }]);
  });

  it("takes the files and the add of a user who acts before the card has come", async () => {
    // The capabilities' answer holds the start-up before its subscriptions and the card.
    await driver.load({ answers: { ffmpeg_info: [{ deferred: true }] }, defaults: { probe_media: PROBE }, waitForStartup: false });
    await driver.waitForPending("ffmpeg_info", 1);

    // Two files from "Sfoglia": both to the queue, the first into the form.
    await driver.script("dialog.open", [{ value: ["/media/in.mp4", "/media/due.mkv"] }]);
    await driver.script("probe_media", [PROBE]);
    await driver.page.click("#btn-input");
    const [files] = await queueAdds(1);
    assert.deepEqual(
      files.requests.map((request) => [request.input_path, request.output_path]),
      [["/media/in.mp4", "/media/in_MavrixConverted.mp4"], ["/media/due.mkv", "/media/due_MavrixConverted.mp4"]],
    );
    assert.equal(files.uniqueOutputs, true);

    await pickFiles("/media/in.mp4", "/out/result.mkv");
    await driver.page.click("#btn-queue-add");
    const adds = await queueAdds(2);
    assert.deepEqual(adds[1], { requests: [FORM_REQUEST] });
    assert.equal((await driver.invocations("queue_list")).length, 0, "the card has not come yet");

    // The start-up goes on as ever; the card then shows the items the native side announces.
    await driver.settle("ffmpeg_info", 0, { value: DEFAULT_INFO });
    await driver.waitForInvocations("preset_list", 1);
    await driver.emit("queue://changed", { items: [queueItem("in"), queueItem("due")] });
    await driver.settleFrame();
    assert.deepEqual(await driver.page.$$eval("#queue-list > li", (lis) => lis.map((li) => li.dataset.id)), ["in", "due"]);
    assert.equal(await driver.text("#queue-count"), "(2)");
  });
});
