// The trim editor: values and their carry-over, pointer dragging, fine adjustment,
// and both preview modes (the video element on a real clip, snapshots through the shell).

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

// The bar is pinned to known pixels so that times map to whole pixels.
const BAR_LEFT = 100;
const BAR_WIDTH = 600;
const BAR_Y = 718;
const xAt = (seconds, duration) => BAR_LEFT + (seconds / duration) * BAR_WIDTH;

const probe = (duration, size = null, bitrate = 3000000) => ({
  value: { duration_seconds: duration, size_bytes: size, bitrate_bps: bitrate },
});

// Paths under this folder do not exist: the video element fails on them.
const MISSING = "/nonexistent-media";

// Puts the range bar at a known place on screen, so pointer positions map to times.
const pinTrimBar = (driver) =>
  driver.page.evaluate(
    ([left, width, y]) => {
      Object.assign(document.querySelector(".trim-range").style, {
        position: "fixed",
        left: `${left}px`,
        top: `${y - 18}px`,
        width: `${width}px`,
        zIndex: "3000",
        background: "#fff",
      });
    },
    [BAR_LEFT, BAR_WIDTH, BAR_Y],
  );

describe("trim editor", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(async () => {
    await driver.load();
    await driver.openPanel("trim-collapse");
    await pinTrimBar(driver);
  });
  afterEach(async () => {
    await driver.page.keyboard.up("Control");
    assert.deepEqual(driver.problems, []);
  });
  after(() => driver.close());

  const trim = () =>
    driver.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        start: $("trim-start").value,
        end: $("trim-end").value,
        max: $("trim-end").max,
        labels: [$("trim-start-label").textContent, $("trim-end-label").textContent],
        selection: [$("trim-selection").style.left, $("trim-selection").style.width],
        handles: [$("trim-handle-start").style.left, $("trim-handle-end").style.left],
        disabled: [$("trim-enable").disabled, $("trim-start").disabled, $("trim-end").disabled],
        handleStyle: ["trim-handle-start", "trim-handle-end"].map((id) => [getComputedStyle($(id)).opacity, getComputedStyle($(id)).pointerEvents]),
        checked: $("trim-enable").checked,
      };
    });

  const setValues = (start, end) => driver.callModule("setTrimValues", start, end);

  const drag = async (fromX, toXs, { release = true } = {}) => {
    await driver.page.mouse.move(fromX, BAR_Y);
    await driver.page.mouse.down();
    for (const x of toXs) await driver.page.mouse.move(x, BAR_Y);
    if (release) await driver.page.mouse.up();
  };

  it("starts the 10.05 s file at the whole range, the end stored as 10.0", async () => {
    await driver.chooseInput(`${MISSING}/ten.mp4`, probe(10.05));
    const shown = await trim();
    assert.deepEqual(
      { start: shown.start, end: shown.end, max: shown.max, labels: shown.labels, selection: shown.selection, handles: shown.handles },
      { start: "0", end: "10", max: "10.05", labels: ["0:00", "0:10"], selection: ["0%", "100%"], handles: ["0%", "100%"] },
    );
    assert.deepEqual(shown.disabled, [false, false, false]);
    // Only a disabled editor dims the handles: with "Abilita trim" off they are drawn whole
    // (though they do not move), and ticked alike.
    assert.deepEqual(shown.handleStyle, [["1", "auto"], ["1", "auto"]]);
    await driver.page.check("#trim-enable");
    assert.deepEqual((await trim()).handleStyle, [["1", "auto"], ["1", "auto"]]);
  });

  it("gives each new file its whole length, whatever range the previous one had", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await setValues(0, 50);
    await driver.chooseInput(`${MISSING}/b.mp4`, probe(200));
    let shown = await trim();
    assert.deepEqual([shown.start, shown.end, shown.labels, shown.selection], ["0", "200", ["0:00", "3:20"], ["0%", "100%"]]);
    await setValues(20, 150);
    await driver.chooseInput(`${MISSING}/c.mp4`, probe(30));
    shown = await trim();
    assert.deepEqual([shown.start, shown.end, shown.labels, shown.selection], ["0", "30", ["0:00", "0:30"], ["0%", "100%"]]);
    // The same file chosen again is a new input too.
    await setValues(5, 10);
    await driver.chooseInput(`${MISSING}/c.mp4`, probe(30));
    shown = await trim();
    assert.deepEqual([shown.start, shown.end], ["0", "30"]);
  });

  it("resets the range for the next file with a duration after one without", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await setValues(10, 50);
    await driver.chooseInput(`${MISSING}/b.mp4`, probe(null));
    // The editor shows nothing and is off; the next file with a duration starts whole.
    await driver.chooseInput(`${MISSING}/c.mp4`, probe(80));
    const shown = await trim();
    assert.deepEqual([shown.start, shown.end, shown.labels, shown.disabled], ["0", "80", ["0:00", "1:20"], [false, false, false]]);
  });

  it("disables the editor for a file without duration but keeps the box checked and the values", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await driver.page.check("#trim-enable");
    await setValues(10, 50);
    await driver.chooseInput(`${MISSING}/b.mp4`, probe(null));
    const shown = await trim();
    assert.deepEqual(shown, {
      start: "10",
      end: "50",
      max: "100",
      labels: ["-", "-"],
      selection: ["0%", "0%"],
      handles: ["0%", "0%"],
      disabled: [true, true, true],
      handleStyle: [["0.4", "none"], ["0.4", "none"]],
      checked: true,
    });
  });

  it("stops a start handle dragged past the end and carries the start with an end dragged below it", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await driver.page.check("#trim-enable");
    await setValues(20, 60);
    await drag(xAt(20, 100), [xAt(40, 100), xAt(80, 100)]);
    assert.deepEqual([(await trim()).start, (await trim()).end], ["60", "60"]);

    await setValues(20, 60);
    await drag(xAt(60, 100), [xAt(10, 100)]);
    let shown = await trim();
    assert.deepEqual([shown.start, shown.end, shown.labels], ["10", "10", ["0:10", "0:10"]]);

    // Beyond the bar the time clamps to the ends; after the release nothing follows the pointer.
    await setValues(20, 60);
    await drag(xAt(60, 100), [BAR_LEFT + BAR_WIDTH + 150]);
    await driver.page.mouse.move(xAt(30, 100), BAR_Y);
    shown = await trim();
    assert.deepEqual([shown.start, shown.end], ["20", "100"]);
    // The estimate follows the range: 80 s at (2500 + 500) kb/s.
    assert.equal(await driver.text("#est-size"), "28.6 MB");
  });

  it("keeps following the pointer outside the bar while the button is held", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await driver.page.check("#trim-enable");
    await driver.page.mouse.move(xAt(0, 100), BAR_Y);
    await driver.page.mouse.down();
    await driver.page.mouse.move(xAt(25, 100), BAR_Y - 300);
    assert.equal((await trim()).start, "25");
    assert.equal(
      await driver.page.evaluate(() => document.getElementById("trim-handle-start").hasPointerCapture(1)),
      true,
      "the handle holds the pointer",
    );
    await driver.page.mouse.up();
  });

  it("drags the nearer handle on a track press, the start on a tie", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await driver.page.check("#trim-enable");
    await setValues(20, 60);
    await drag(xAt(40, 100), []);
    assert.deepEqual([(await trim()).start, (await trim()).end], ["40", "60"]);
    await drag(xAt(51, 100), [xAt(55, 100)]);
    assert.deepEqual([(await trim()).start, (await trim()).end], ["40", "55"]);
  });

  it("ignores the pointer while trim is unchecked, though the bar shows the range", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await setValues(20, 60);
    await drag(xAt(20, 100), [xAt(80, 100)]);
    await drag(xAt(90, 100), [xAt(95, 100)]);
    const shown = await trim();
    assert.deepEqual([shown.start, shown.end, shown.selection, shown.handles], ["20", "60", ["20%", "40%"], ["20%", "60%"]]);
  });

  // [name, duration, start, pointer moves after the press (px), values after each move]
  const FINE = [
    ["2-hour file: a quarter second per pixel", 7200, 0, [4, 2], ["1", "1.5"]],
    ["20 s file: one pixel is below half a step, two pixels move 0.1 s", 20, 10, [1, 2], ["10", "10.1"]],
  ];
  for (const [name, duration, start, moves, expected] of FINE) {
    it(`adjusts finely with Control held: ${name}`, async () => {
      await driver.chooseInput(`${MISSING}/long.mp4`, probe(duration));
      await driver.page.check("#trim-enable");
      await setValues(start, duration);
      await driver.page.keyboard.down("Control");
      let x = xAt(start, duration);
      await driver.page.mouse.move(x + 7, BAR_Y); // off the handle's centre: the press alone moves nothing
      await driver.page.mouse.down();
      x += 7;
      assert.equal((await trim()).start, String(start), "the press itself does not move");
      const seen = [];
      for (const dx of moves) {
        x += dx;
        await driver.page.mouse.move(x, BAR_Y);
        seen.push((await trim()).start);
      }
      assert.deepEqual(seen, expected);

      // Letting Control go returns to absolute positioning at the next move.
      await driver.page.keyboard.up("Control");
      await driver.page.mouse.move(xAt(duration / 2, duration), BAR_Y);
      assert.equal((await trim()).start, String(duration / 2));
      await driver.page.mouse.up();
    });
  }

  it("adds up slow fine moves: thirty one-pixel moves on a 20 s file make one second", async () => {
    await driver.chooseInput(`${MISSING}/slow.mp4`, probe(20));
    await driver.page.check("#trim-enable");
    await setValues(10, 20);
    await driver.page.keyboard.down("Control");
    let x = xAt(10, 20) + 5;
    await driver.page.mouse.move(x, BAR_Y);
    await driver.page.mouse.down();
    for (let i = 0; i < 30; i += 1) await driver.page.mouse.move(++x, BAR_Y);
    assert.deepEqual([(await trim()).start, (await trim()).labels[0]], ["11", "0:11"]);
    for (let i = 0; i < 15; i += 1) await driver.page.mouse.move(--x, BAR_Y);
    assert.equal((await trim()).start, "10.5");
    await driver.page.mouse.up();
    // The next press starts from the stored value.
    await driver.page.mouse.down();
    await driver.page.mouse.move(x + 3, BAR_Y);
    assert.equal((await trim()).start, "10.6");
    await driver.page.mouse.up();
  });

  it("starts a drag with the primary button only", async () => {
    await driver.chooseInput(`${MISSING}/a.mp4`, probe(100));
    await driver.page.check("#trim-enable");
    await setValues(20, 60);
    // [where the press lands, button]
    for (const [at, button] of [[20, "right"], [40, "right"], [60, "middle"]]) {
      await driver.page.mouse.move(xAt(at, 100), BAR_Y);
      await driver.page.mouse.down({ button });
      await driver.page.mouse.move(xAt(at + 10, 100), BAR_Y);
      await driver.page.mouse.up({ button });
      // Plain hovering afterwards moves nothing either.
      await driver.page.mouse.move(xAt(90, 100), BAR_Y);
      assert.deepEqual([(await trim()).start, (await trim()).end], ["20", "60"], `${button} press at ${at}`);
    }
    await drag(xAt(20, 100), [xAt(30, 100)]);
    assert.deepEqual([(await trim()).start, (await trim()).end], ["30", "60"]);
  });

  it("takes Meta like Control and drops fine adjustment when the window loses focus", async () => {
    await driver.chooseInput(`${MISSING}/long.mp4`, probe(7200));
    await driver.page.check("#trim-enable");
    await driver.page.keyboard.down("Meta");
    await drag(BAR_LEFT, [BAR_LEFT + 4]);
    assert.equal((await trim()).start, "1");
    await driver.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await drag(BAR_LEFT + 3, [BAR_LEFT + 10]);
    assert.equal((await trim()).start, "120");
    await driver.page.keyboard.up("Meta");
  });
});

describe("trim preview", () => {
  let driver;
  let mediaDir;
  let clip;
  before(async () => {
    mediaDir = fs.mkdtempSync(path.join(os.tmpdir(), "mavrix-page-"));
    clip = path.join(mediaDir, "clip.webm");
    execFileSync("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
      "-t", "4", "-c:v", "libvpx", "-b:v", "300k", "-pix_fmt", "yuv420p", clip,
    ]);
    suite.server.allowFiles(mediaDir);
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(async () => {
    await driver.load({ defaults: { trim_snapshot: { deferred: true } } });
    await driver.openPanel("trim-collapse");
    await pinTrimBar(driver);
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(async () => {
    await driver.close();
    fs.rmSync(mediaDir, { recursive: true, force: true });
  });

  const preview = () =>
    driver.page.evaluate(() => {
      const video = document.getElementById("trim-preview");
      const image = document.getElementById("trim-preview-img");
      return {
        videoHidden: video.hidden,
        imageHidden: image.hidden,
        image: image.getAttribute("src"),
        video: video.getAttribute("src"),
        paused: video.paused,
        time: video.currentTime,
      };
    });
  // A whole drag delivered within one task, so the 150 ms snapshot timer cannot
  // fire in between however slow the machine is. `also` runs in the page after it.
  const quickDrag = (handleId, xs, also = null) =>
    driver.page.evaluate(
      ([id, points, extra]) => {
        const init = (clientX) => ({ clientX, clientY: 0, pointerId: 1, bubbles: true, cancelable: true });
        document.getElementById(id).dispatchEvent(new PointerEvent("pointerdown", init(points[0])));
        for (const x of points.slice(1)) window.dispatchEvent(new PointerEvent("pointermove", init(x)));
        window.dispatchEvent(new PointerEvent("pointerup", init(points.at(-1))));
        if (extra) window.__fakeShell.emit(extra.event, extra.payload);
      },
      [handleId, xs, also],
    );
  // Waits for a timer of the page longer than the snapshot delay: timers of a page run in
  // order of their due time, so a snapshot timer set before this call has fired.
  const passSnapshotDelay = () => driver.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  const fileUrl = (p) => `${suite.server.origin}/__file__?path=${encodeURIComponent(p)}`;
  const waitForMetadata = () =>
    driver.page.waitForFunction(() => document.getElementById("trim-preview").readyState >= 1);

  it("plays a file the view can decode and takes the duration from its metadata", async () => {
    await driver.chooseInput(clip, probe(null, fs.statSync(clip).size, null));
    await waitForMetadata();
    await driver.page.waitForFunction(() => document.getElementById("trim-end-label").textContent !== "-");
    assert.equal(await driver.text("#trim-end-label"), "0:04");
    // Source rate from the size over the video's own duration; copy audio adds what is left.
    assert.equal(await driver.text("#est-size"), "1.19 MB");
    let shown = await preview();
    assert.deepEqual([shown.video, shown.videoHidden, shown.imageHidden], [fileUrl(clip), false, true]);

    await driver.page.check("#trim-enable");
    await driver.page.mouse.move(xAt(0, 4), BAR_Y);
    await driver.page.mouse.down();
    await driver.page.mouse.move(xAt(1.5, 4), BAR_Y);
    await driver.page.mouse.up();
    shown = await preview();
    assert.equal(shown.paused, true);
    assert.ok(Math.abs(shown.time - 1.5) < 0.01, `video at ${shown.time}`);
    await driver.page.waitForTimeout(300);
    assert.deepEqual(await driver.invocations("trim_snapshot"), [], "video mode never asks for snapshots");
  });

  it("gives the whole length the video reads to a file the probe could not time", async () => {
    await driver.chooseInput(`${MISSING}/long.mkv`, probe(100));
    await driver.page.check("#trim-enable");
    await driver.callModule("setTrimValues", 10, 50);
    await driver.chooseInput(clip, probe(null, fs.statSync(clip).size, null));
    await waitForMetadata();
    await driver.page.waitForFunction(() => document.getElementById("trim-end-label").textContent !== "-");
    const range = await driver.page.evaluate(() => ["trim-start", "trim-end", "trim-start-label", "trim-end-label"].map((id) => {
      const el = document.getElementById(id);
      return el.value ?? el.textContent;
    }));
    assert.deepEqual(range, ["0", "4", "0:00", "0:04"]);
  });

  it("never replaces a probed duration by the video's", async () => {
    await driver.chooseInput(clip, probe(3.5));
    await waitForMetadata();
    await driver.settleFrame();
    assert.deepEqual([await driver.text("#trim-end-label"), await driver.page.$eval("#trim-end", (e) => e.max)], ["0:03", "3.5"]);
  });

  it("gives a dropped file the video's duration when the metadata wins the race with the probe", async () => {
    await driver.script("probe_media", [{ deferred: true }]);
    await driver.emit("shell://drag-drop", { paths: [clip] });
    await waitForMetadata();
    await driver.settleFrame();
    assert.equal(await driver.text("#est-size"), "Analisi...");
    await driver.settle("probe_media", 0, probe(null, null, null));
    await driver.settleFrame();
    assert.equal(await driver.text("#trim-end-label"), "0:04");
    assert.equal(await driver.page.isEnabled("#trim-enable"), true);
  });

  it("falls back to snapshots, one call at a time, the newest request sent when it ends", async () => {
    const input = `${MISSING}/undecodable.mkv`;
    await driver.chooseInput(input, probe(100));
    // The video fails; a snapshot of the start follows 150 ms later.
    await driver.waitForPending("trim_snapshot", 1);
    assert.deepEqual((await driver.invocations("trim_snapshot")).map((c) => c.args), [{ inputPath: input, timestampSeconds: 0 }]);

    // Two moves while that call is in flight: nothing more is sent yet.
    await driver.page.check("#trim-enable");
    await quickDrag("trim-handle-start", [xAt(0, 100), xAt(20, 100)]);
    await passSnapshotDelay();
    await quickDrag("trim-handle-start", [xAt(20, 100), xAt(30, 100)]);
    await passSnapshotDelay();
    assert.equal((await driver.invocations("trim_snapshot")).length, 1);

    // The answer of the call in flight is stale; the newest request follows at once.
    await driver.settle("trim_snapshot", 0, { value: "/tmp/snap/first.jpg" });
    await driver.waitForPending("trim_snapshot", 1);
    let shown = await preview();
    assert.deepEqual([shown.imageHidden, shown.videoHidden, shown.image], [true, false, null]);
    assert.deepEqual((await driver.invocations("trim_snapshot")).map((c) => c.args), [
      { inputPath: input, timestampSeconds: 0 },
      { inputPath: input, timestampSeconds: 30 },
    ]);
    await driver.settle("trim_snapshot", 0, { value: "/tmp/snap/thirty.jpg" });
    await driver.settleFrame();
    shown = await preview();
    assert.deepEqual([shown.imageHidden, shown.videoHidden, shown.image], [false, true, fileUrl("/tmp/snap/thirty.jpg")]);

    // A failing snapshot is logged and keeps the picture.
    await quickDrag("trim-handle-start", [xAt(30, 100), xAt(45, 100)]);
    await driver.waitForPending("trim_snapshot", 1);
    await driver.settle("trim_snapshot", 0, { error: "ffmpeg fallito" });
    await driver.settleFrame();
    assert.equal((await driver.logLines()).at(-1), "[ui] trim_snapshot fallito: ffmpeg fallito");
    assert.equal((await preview()).image, fileUrl("/tmp/snap/thirty.jpg"));

    // An empty answer is ignored.
    await quickDrag("trim-handle-start", [xAt(45, 100), xAt(50, 100)]);
    await driver.waitForPending("trim_snapshot", 1);
    await driver.settle("trim_snapshot", 0, { value: "" });
    await driver.settleFrame();
    assert.equal((await preview()).image, fileUrl("/tmp/snap/thirty.jpg"));
    assert.equal((await driver.invocations("trim_snapshot")).length, 4);
  });

  // Whether the second file's own request is made before or after the first file's late
  // answer comes: that answer never shows, and the second file gets its frame.
  for (const [when, beforeLateAnswer] of [
    ["before its own request", async () => {}],
    ["after its own request, which waits for the call in flight", () => passSnapshotDelay()],
  ]) {
    it(`keeps a late snapshot of the previous file off the next one: late answer ${when}`, async () => {
      const first = `${MISSING}/first.mkv`;
      const second = `${MISSING}/second.mkv`;
      await driver.chooseInput(first, probe(100));
      await driver.waitForPending("trim_snapshot", 1);
      await driver.chooseInput(second, probe(100));
      await driver.page.waitForFunction((src) => {
        const video = document.getElementById("trim-preview");
        return video.getAttribute("src") === src && video.error !== null;
      }, fileUrl(second));
      await beforeLateAnswer();

      await driver.settle("trim_snapshot", 0, { value: "/tmp/snap/first.jpg" });
      await driver.settleFrame();
      assert.deepEqual([(await preview()).imageHidden, (await preview()).image], [true, null]);

      await driver.waitForPending("trim_snapshot", 1);
      assert.deepEqual((await driver.invocations("trim_snapshot")).map((c) => c.args.inputPath), [first, second]);
      await driver.settle("trim_snapshot", 0, { value: "/tmp/snap/second.jpg" });
      await driver.page.waitForFunction(() => !document.getElementById("trim-preview-img").hidden);
      assert.equal((await preview()).image, fileUrl("/tmp/snap/second.jpg"));
    });
  }

  it("uses the path itself and asks for no snapshot when the shell has no fileUrl", async () => {
    await driver.page.evaluate(() => {
      delete window.shell.fileUrl;
    });
    const input = `${MISSING}/plain.mkv`;
    await driver.chooseInput(input, probe(100));
    await driver.page.waitForFunction(() => document.getElementById("trim-preview").error !== null);
    await driver.page.check("#trim-enable");
    await quickDrag("trim-handle-start", [xAt(0, 100), xAt(30, 100)]);
    await driver.page.waitForTimeout(400);
    assert.equal((await preview()).video, input);
    assert.deepEqual(await driver.invocations("trim_snapshot"), []);
    assert.equal(await driver.text("#trim-start-label"), "0:30", "the editor itself keeps working");
  });

  it("collapses a burst of moves into one snapshot of the last position", async () => {
    await driver.chooseInput(`${MISSING}/burst.mkv`, probe(100));
    await driver.waitForPending("trim_snapshot", 1);
    await driver.settle("trim_snapshot", 0, { value: null });
    await driver.page.check("#trim-enable");
    await quickDrag("trim-handle-start", [0, 10, 20, 30, 60].map((t) => xAt(t, 100)));
    await driver.waitForPending("trim_snapshot", 1);
    await driver.page.waitForTimeout(300);
    const calls = await driver.invocations("trim_snapshot");
    assert.deepEqual(calls.slice(1).map((c) => c.args.timestampSeconds), [60]);
  });

  it("goes back to the video for a new input and drops a snapshot still waiting for its timer", async () => {
    await driver.chooseInput(`${MISSING}/first.mkv`, probe(100));
    await driver.waitForPending("trim_snapshot", 1);
    await driver.settle("trim_snapshot", 0, { value: "/tmp/snap/first.jpg" });
    await driver.page.waitForFunction(() => !document.getElementById("trim-preview-img").hidden);

    // A move schedules a snapshot of the first file; a new input arrives before its timer.
    await driver.page.check("#trim-enable");
    await quickDrag("trim-handle-start", [xAt(0, 100), xAt(20, 100)], { event: "shell://drag-drop", payload: { paths: [clip] } });
    await waitForMetadata();
    await driver.page.waitForTimeout(300);
    const shown = await preview();
    assert.deepEqual([shown.imageHidden, shown.videoHidden, shown.video], [true, false, fileUrl(clip)]);
    assert.equal((await driver.invocations("trim_snapshot")).length, 1);
  });
});
