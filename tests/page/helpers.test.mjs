// The controller's pure helpers and the size estimate, run inside the page.

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

describe("controller helpers", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server);
  });
  after(() => driver.close());

  // [function, arguments, expected]
  const CASES = [
    ["formatDurationSeconds", [0], "0:00"],
    ["formatDurationSeconds", [65.9], "1:05"],
    ["formatDurationSeconds", [3725], "62:05"],
    ["formatDurationSeconds", [59.999], "0:59"],
    ["formatDurationSeconds", [-3], "0:00"],
    ["formatDurationSeconds", [NaN], "0:00"],
    ["formatDurationSeconds", [Infinity], "0:00"],
    ["formatDurationSeconds", [null], "0:00"],

    ["formatBytes", [1023], "1023 B"],
    ["formatBytes", [1536], "1.50 KB"],
    ["formatBytes", [10 * 1024], "10.0 KB"],
    ["formatBytes", [1048575], "1024 KB"],
    ["formatBytes", [150 * 1024 * 1024], "150 MB"],
    ["formatBytes", [22500000], "21.5 MB"],
    ["formatBytes", [3 * 1024 ** 3], "3.00 GB"],
    ["formatBytes", [5 * 1024 ** 5], "5120 TB"],
    ["formatBytes", [0], "-"],
    ["formatBytes", [-5], "-"],
    ["formatBytes", [Infinity], "-"],
    ["formatBytes", ["2048"], "-"],
    ["formatBytes", [null], "-"],

    ["splitPath", ["/Volumes/Media/clip.mov"], { dir: "/Volumes/Media/", base: "clip.mov" }],
    ["splitPath", ["C:\\Video\\film.MP4"], { dir: "C:\\Video\\", base: "film.MP4" }],
    ["splitPath", ["a/b\\c.mkv"], { dir: "a/b\\", base: "c.mkv" }],
    ["splitPath", ["a\\b/c.mkv"], { dir: "a\\b/", base: "c.mkv" }],
    ["splitPath", ["clip.mp4"], { dir: "", base: "clip.mp4" }],

    ["stripExtension", ["clip.final.mov"], "clip.final"],
    ["stripExtension", [".profile"], ".profile"],
    ["stripExtension", [".hidden.mov"], ".hidden"],
    ["stripExtension", ["noext"], "noext"],

    ["suggestedOutputPath", ["/Volumes/Media/clip.final.mov", "mkv"], "/Volumes/Media/clip.final_MavrixConverted.mkv"],
    ["suggestedOutputPath", ["C:\\Video\\film.MP4", "webm"], "C:\\Video\\film_MavrixConverted.webm"],
    ["suggestedOutputPath", [" /tmp/a.mp4 ", " mov "], "/tmp/a_MavrixConverted.mov"],
    ["suggestedOutputPath", ["/tmp/.profile", "mp4"], "/tmp/.profile_MavrixConverted.mp4"],
    ["suggestedOutputPath", ["", "webm"], "output.webm"],
    ["suggestedOutputPath", ["   ", "  "], "output.mp4"],

    ["parseOptionalInt", ["2500"], 2500],
    ["parseOptionalInt", ["2500k"], 2500],
    ["parseOptionalInt", ["12.7"], 12],
    ["parseOptionalInt", ["  42 "], 42],
    ["parseOptionalInt", ["+7"], 7],
    ["parseOptionalInt", ["0"], null],
    ["parseOptionalInt", ["-5"], null],
    ["parseOptionalInt", ["abc"], null],
    ["parseOptionalInt", [""], null],
    ["parseOptionalInt", [null], null],

    ["parseOptionalFloat", ["0"], 0],
    ["parseOptionalFloat", ["-0"], 0],
    ["parseOptionalFloat", ["12.7abc"], 12.7],
    ["parseOptionalFloat", ["1.5e1"], 15],
    ["parseOptionalFloat", [" 3.25 "], 3.25],
    ["parseOptionalFloat", ["-0.1"], null],
    ["parseOptionalFloat", ["Infinity"], null],
    ["parseOptionalFloat", ["abc"], null],
    ["parseOptionalFloat", [""], null],

    ["parseOptionalString", ["  30000/1001 "], "30000/1001"],
    ["parseOptionalString", ["   "], null],
    ["parseOptionalString", [""], null],
  ];

  it("formats, splits and parses as the page shows them", async () => {
    const results = await driver.page.evaluate(async (cases) => {
      const module = await import("/main.js");
      return cases.map(([fn, args]) => module[fn](...args));
    }, CASES);
    CASES.forEach(([fn, args, expected], index) => {
      assert.deepEqual(results[index], expected, `${fn}(${JSON.stringify(args)})`);
    });
    // -0 must come back as a plain zero.
    assert.ok(Object.is(results[CASES.findIndex(([, a]) => a[0] === "-0")], 0));
  });

  it("treats a missing element as a programming error with its selector", async () => {
    const message = await driver.page.evaluate(async () => {
      const module = await import("/main.js");
      try {
        module.$("#no-such-element");
        return "no error";
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(message, "Elemento non trovato: #no-such-element");
  });

  const media = (duration, bitrate, size = null) => ({
    duration_seconds: duration,
    size_bytes: size,
    bitrate_bps: bitrate,
  });
  const form = (overrides) => ({
    trimEnabled: false,
    trimStart: "0",
    trimEnd: "0",
    videoBitrate: "2500",
    audioCodec: "copy",
    audioBitrate: "",
    ...overrides,
  });

  // [name, media, form, expected bytes]
  const ESTIMATES = [
    ["copy: video plus what the source leaves for audio", media(60, 3000000), form({}), 22500000],
    ["copy without video bitrate: source rate over the duration", media(60, 4000000), form({ videoBitrate: "" }), 30000000],
    ["copy when the video rate exceeds the source", media(60, 1000000), form({}), 18750000],
    ["copy with the source rate from the file size", media(60, null, 15000000), form({ videoBitrate: "1500" }), 15000000],
    ["copy without any source rate assumes 192 kb/s", media(60, null), form({}), 20190000],
    ["copy without source rate nor video bitrate", media(60, null), form({ videoBitrate: "" }), null],
    ["aac without bitrate assumes 192 kb/s", media(60, 3000000), form({ audioCodec: "aac" }), 20190000],
    ["mp3 without bitrate assumes 192 kb/s", media(60, 3000000), form({ audioCodec: "mp3" }), 20190000],
    ["opus without bitrate assumes 160 kb/s", media(60, 3000000), form({ audioCodec: "opus" }), 19950000],
    ["typed audio bitrate wins", media(60, 3000000), form({ audioCodec: "mp3", audioBitrate: "128k" }), 19710000],
    ["aac without video bitrate has no estimate", media(60, 3000000), form({ audioCodec: "aac", videoBitrate: "" }), null],
    ["trim shortens the duration", media(60, 3000000), form({ trimEnabled: true, trimStart: "10", trimEnd: "40" }), 11250000],
    ["trim with equal ends uses the whole file", media(60, 3000000), form({ trimEnabled: true, trimStart: "20", trimEnd: "20" }), 22500000],
    ["trim values ignored while trim is off", media(60, 3000000), form({ trimStart: "10", trimEnd: "40" }), 22500000],
    ["trimmed copy without video bitrate", media(60, 4000000), form({ videoBitrate: "", trimEnabled: true, trimStart: "0", trimEnd: "30" }), 15000000],
    ["no duration", media(null, 3000000), form({}), null],
    ["zero duration", media(0, 3000000), form({}), null],
    ["no media at all", null, form({}), null],
  ];

  it("estimates the output size from duration, rates and trim", async () => {
    const results = await driver.page.evaluate(async (cases) => {
      const module = await import("/main.js");
      return cases.map(([, m, f]) => module.estimateOutputBytes(m, f));
    }, ESTIMATES);
    ESTIMATES.forEach(([name, , , expected], index) => {
      assert.equal(results[index], expected, name);
    });
  });
});
