// "Rimuovi bande nere": the box reaches the request and the remembered settings, and the line
// under the file says what the native side found.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";
import { formRequest } from "../support/page_requests.mjs";

const suite = pageSuite({ before, after });

const PROBE = {
  value: {
    duration_seconds: 100,
    size_bytes: null,
    bitrate_bps: 3000000,
    streams: [{ index: 0, kind: "video", codec: "h264", width: 640, height: 360, frame_rate: 25 }],
    chapter_count: 0,
  },
};
const FOUND = { value: { width: 640, height: 360, crop: { x: 0, y: 44, width: 640, height: 272 } } };
const NONE = { value: { width: 640, height: 360, crop: null } };

describe("black bars", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load({ defaults: { probe_media: PROBE, detect_crop: FOUND } }));
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const pickFiles = async () => {
    await driver.chooseInput("/media/in.mp4", PROBE);
    await driver.script("dialog.save", [{ value: "/out/result.mkv" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mkv");
  };
  const line = () =>
    driver.page.evaluate(() => {
      const el = document.getElementById("file-crop");
      return el.hidden ? null : el.textContent;
    });
  const waitLine = (text) =>
    driver.page.waitForFunction((t) => {
      const el = document.getElementById("file-crop");
      return (el.hidden ? null : el.textContent) === t;
    }, text);
  const start = async () => {
    const before = (await driver.invocations("start_conversion")).length;
    await driver.page.click("#btn-start");
    await driver.waitForInvocations("start_conversion", before + 1);
    return (await driver.invocations("start_conversion")).at(-1).args.request;
  };

  // [name, the answer, the line]
  const ANSWERS = [
    ["bars found", FOUND, "Bande nere: 640×272 utile su 640×360"],
    ["no bars", NONE, "Nessuna banda nera"],
    ["a failure says it", { error: "ffmpeg non ha risposto in tempo" }, "Bande nere: ffmpeg non ha risposto in tempo"],
  ];
  for (const [name, answer, text] of ANSWERS) {
    it(`the ticked box asks for the chosen file and the line says it: ${name}`, async () => {
      await driver.openPanel("advanced-collapse");
      await driver.page.check("#crop");
      await driver.script("detect_crop", [answer]);
      await pickFiles();
      await waitLine(text);
      const asked = await driver.invocations("detect_crop");
      assert.deepEqual(asked.at(-1).args, { inputPath: "/media/in.mp4", trimStartSeconds: null, trimEndSeconds: null });
      assert.deepEqual(await start(), formRequest({ crop: "auto" }));
    });
  }

  it("unticked: nothing asked, nothing shown, no member in the request", async () => {
    await pickFiles();
    await driver.settleFrame();
    assert.deepEqual(await driver.invocations("detect_crop"), []);
    assert.equal(await line(), null);

    // Ticked then unticked: the line goes with it.
    await driver.openPanel("advanced-collapse");
    await driver.page.check("#crop");
    await waitLine("Bande nere: 640×272 utile su 640×360");
    await driver.page.uncheck("#crop");
    await waitLine(null);
    assert.deepEqual(await start(), formRequest());
  });

  it("is remembered at a start and restored with the settings", async () => {
    await pickFiles();
    await driver.openPanel("advanced-collapse");
    await driver.page.check("#crop");
    const before = (await driver.invocations("settings_save")).length;
    await start();
    await driver.waitForInvocations("settings_save", before + 1);
    assert.equal((await driver.invocations("settings_save")).at(-1).args.settings.crop, "auto");

    await driver.load({
      answers: { settings_load: [{ value: { settings: { container: "mp4", crop: "auto" }, notice: null, startup: { mode: "last" } } }] },
      defaults: { probe_media: PROBE, detect_crop: FOUND },
    });
    await driver.page.waitForFunction(() => document.getElementById("crop").checked);
    await pickFiles();
    await waitLine("Bande nere: 640×272 utile su 640×360");
  });
});
