// The tracks of the input: the line under the input, the "Tracce" panel and what the request
// carries, a file without video said as such, and the estimate of every kept audio track.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const video = { index: 0, kind: "video", codec: "h264", width: 1920, height: 1080, frame_rate: 25, attached_picture: false };
const ita = { index: 1, kind: "audio", codec: "aac", language: "ita", title: "Italiano", channels: 2, default: true, bitrate_bps: 128000 };
const eng = { index: 2, kind: "audio", codec: "ac3", language: "eng", title: "English", channels: 6, default: false, bitrate_bps: 384000 };
const srt = { index: 3, kind: "subtitle", codec: "subrip", language: "ita", title: null, default: false, forced: false };

const film = (streams, more = {}) => ({
  value: { duration_seconds: 60, size_bytes: 150 * 1024 * 1024, bitrate_bps: 4000000, streams, chapter_count: 2, ...more },
});

describe("tracks", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load());
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const ticks = (list) =>
    driver.page.$$eval(`#${list} .form-check`, (rows) =>
      rows.map((row) => [row.querySelector("label").textContent, row.querySelector("input").checked]),
    );
  const startRequest = async () => {
    await driver.script("start_conversion", [{ value: null }]);
    const before = (await driver.invocations("start_conversion")).length;
    await driver.page.click("#btn-start");
    await driver.waitForInvocations("start_conversion", before + 1);
    return (await driver.invocations("start_conversion")).at(-1).args.request;
  };
  const TRACK_MEMBERS = ["audio_tracks", "subtitle_tracks", "keep_chapters_metadata"];
  const trackMembers = (request) => Object.fromEntries(TRACK_MEMBERS.filter((m) => m in request).map((m) => [m, request[m]]));

  it("says what the file is and lists its tracks, all ticked; the request carries what is left out", async () => {
    await driver.chooseInput("/media/film.mkv", film([video, ita, eng, srt]));
    assert.equal(
      await driver.text("#file-summary"),
      "1:00 · 1920×1080 25 fps · H.264 · 2 tracce audio (ita, eng) · 1 sottotitolo (ita) · 150 MB · 4000 kb/s",
    );
    assert.equal(await driver.page.isVisible("#file-summary"), true);
    assert.equal(await driver.page.$eval("#tracks-collapse", (el) => el.classList.contains("show")), false, "closed at first");
    await driver.openPanel("tracks-collapse");
    assert.deepEqual(await ticks("tracks-audio"), [
      ["#1 · ita · “Italiano” · AAC · stereo · predefinita", true],
      ["#2 · eng · “English” · AC-3 · 6 canali", true],
    ]);
    assert.deepEqual(await ticks("tracks-subtitles"), [["#3 · ita · SRT", true]]);
    assert.equal(await driver.page.isChecked("#keep-chapters-metadata"), true);

    // Everything ticked: the request of today, without track members.
    assert.deepEqual(trackMembers(await startRequest()), {});
    await driver.emit("conversion://error", "stop");

    await driver.page.uncheck("#track-2");
    await driver.page.uncheck("#track-3");
    await driver.page.uncheck("#keep-chapters-metadata");
    assert.deepEqual(trackMembers(await startRequest()), { audio_tracks: [1], subtitle_tracks: [], keep_chapters_metadata: false });
    await driver.emit("conversion://error", "stop");

    // The rules for each file tick the current one's tracks too.
    await driver.page.selectOption("#audio-policy", "first");
    await driver.page.selectOption("#subtitle-policy", "none");
    assert.deepEqual(await ticks("tracks-audio").then((rows) => rows.map((r) => r[1])), [true, false]);
    assert.deepEqual(await ticks("tracks-subtitles").then((rows) => rows.map((r) => r[1])), [false]);
    await driver.page.check("#keep-chapters-metadata");
    assert.deepEqual(trackMembers(await startRequest()), { audio_tracks: [1], subtitle_tracks: [] });
    await driver.emit("conversion://error", "stop");

    // A file whose tracks the probe could not tell: no list, nothing in the request.
    await driver.chooseInput("/media/other.mp4", { value: { duration_seconds: 10, size_bytes: 1000, bitrate_bps: 800, streams: null, chapter_count: null } });
    assert.equal(await driver.text("#file-summary"), "0:10 · 1000 B · 1 kb/s");
    assert.deepEqual(await ticks("tracks-audio"), []);
    assert.equal(await driver.text("#tracks-audio"), "-");
    assert.deepEqual(trackMembers(await startRequest()), {});
  });

  it("says that a file has no video, and converts its audio", async () => {
    await driver.chooseInput("/media/song.mka", film([ita], { chapter_count: 0 }));
    assert.equal(await driver.text("#file-summary"), "1:00 · Nessuna traccia video · 1 traccia audio (ita) · nessun sottotitolo · 150 MB · 4000 kb/s");
    const said = "[ui] Il file non contiene video: verrà convertito solo l'audio";
    assert.ok((await driver.logLines()).includes(said));
    assert.equal(await driver.page.$eval("#status-message", (el) => el.dataset.kind), "info");
    // The start goes to the engine, which converts the audio in one pass.
    const request = await startRequest();
    assert.equal(request.input_path, "/media/song.mka");
    assert.equal(await driver.text("#chip-state"), "Stato: In corso");
    await driver.emit("conversion://error", "stop");
    // A cover picture is no video either.
    await driver.chooseInput("/media/song.m4a", film([{ ...video, attached_picture: true }, ita]));
    assert.match(await driver.text("#file-summary"), /Nessuna traccia video/);
    assert.equal((await driver.logLines()).filter((l) => l === said).length, 2);
  });

  it("estimates every kept audio track, and none without audio", async () => {
    const estimate = async () => {
      await driver.settleFrame();
      return driver.text("#est-size");
    };
    // 60 s at 2500 kb/s of video: 18,750,000 bytes; each AAC track at 192 kb/s adds 1,440,000.
    await driver.page.selectOption("#acodec", "aac");
    await driver.chooseInput("/media/film.mkv", film([video, ita, eng, srt]));
    assert.equal(await estimate(), "20.6 MB"); // (2500 + 2 × 192) kb/s
    await driver.openPanel("tracks-collapse");
    await driver.page.uncheck("#track-2");
    assert.equal(await estimate(), "19.3 MB"); // (2500 + 192) kb/s
    await driver.page.uncheck("#track-1");
    assert.equal(await estimate(), "17.9 MB"); // the video alone
    // Copied tracks at their own rates: 128 + 384 kb/s.
    await driver.page.selectOption("#acodec", "copy");
    await driver.page.check("#track-1");
    await driver.page.check("#track-2");
    assert.equal(await estimate(), "21.5 MB"); // (2500 + 512) kb/s
    await driver.chooseInput("/media/silent.mp4", film([video], { chapter_count: 0 }));
    await driver.page.selectOption("#acodec", "opus");
    assert.equal(await estimate(), "17.9 MB");
  });

  it("describes a file from its probe record", async () => {
    const describe = (record) =>
      driver.page.evaluate(async (r) => (await import("/controller/input/file-summary.js")).describeMedia(r), record);
    assert.equal(await describe(null), "");
    assert.equal(await describe({ duration_seconds: null, size_bytes: null, bitrate_bps: null }), "");
    assert.equal(
      await describe({ duration_seconds: 3725, size_bytes: 2048, bitrate_bps: 0, streams: [{ ...video, frame_rate: 30000 / 1001, width: null }, { ...eng, language: "und" }, srt, { ...srt, index: 4, language: "eng" }] }),
      "62:05 · 29.97 fps · H.264 · 1 traccia audio · 2 sottotitoli (ita, eng) · 2.00 KB",
    );
    assert.equal(await describe({ streams: [video] }), "1920×1080 25 fps · H.264 · nessuna traccia audio · nessun sottotitolo");
  });

  it("names what matters about the picture: HDR, Dolby Vision, depth, chroma, interlacing", async () => {
    const describe = (record) =>
      driver.page.evaluate(async (r) => (await import("/controller/input/file-summary.js")).describeMedia(r), record);
    const cases = [
      [{ codec: "hevc", dynamic_range: "hlg", bit_depth: 10, chroma: "4:2:0", interlaced: false }, "H.265 · HDR (HLG) · 10 bit"],
      [{ codec: "hevc", dynamic_range: "pq", bit_depth: 10 }, "H.265 · HDR10 · 10 bit"],
      [{ codec: "hevc", dynamic_range: "dolby_vision", bit_depth: 10 }, "H.265 · Dolby Vision (si converte lo strato di base) · 10 bit"],
      [{ codec: "prores", dynamic_range: "sdr", bit_depth: 10, chroma: "4:2:2" }, "ProRes · 10 bit · 4:2:2"],
      [{ codec: "mpeg2video", dynamic_range: "sdr", bit_depth: 8, chroma: "4:2:0", interlaced: true }, "MPEG-2 · interlacciato"],
      [{ dynamic_range: "sdr", bit_depth: 8, chroma: "4:2:0", interlaced: false }, "H.264"],
    ];
    for (const [picture, text] of cases) {
      const line = await describe({ streams: [{ ...video, ...picture }] });
      assert.equal(line, `1920×1080 25 fps · ${text} · nessuna traccia audio · nessun sottotitolo`, JSON.stringify(picture));
    }
  });
});
