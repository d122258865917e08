// "Dimensione massima" and "Risoluzione" in the form: the computed bitrate and the passes a
// size takes over (and gives back), what the form says, the estimate, the request, the
// remembered settings, the queue row, and the ready-made presets for destinations.

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite, DEFAULT_INFO } from "../support/page_harness.mjs";
import { planTargetSize } from "../../src/controller/pure/target-size.js";

const suite = pageSuite({ before, after });

const video = (extra = {}) => ({ index: 0, kind: "video", width: 1920, height: 1080, sample_aspect_ratio: "1:1", rotation: 0, ...extra });
const audio = { index: 1, kind: "audio", channels: 2, bitrate_bps: 128000 };
const probe = (streams, bitrate_bps = 3000000) => ({ value: { duration_seconds: 60, size_bytes: null, bitrate_bps, streams } });
const LANDSCAPE = probe([video(), audio]);
const PORTRAIT = probe([video({ rotation: 90 }), audio]);
// Spends more than 25 MB a minute: the size's rate is planned, not the source's.
const LARGE = probe([video(), audio], 8000000);

const LIGHT_SHARE = {
  name: "Condivisione leggera (MP4, 720p, 25 MB)",
  settings: {
    container: "mp4", vcodec: "h264", acodec: "aac", vbitrate: "", abitrate: "128", rcmode: "vbr", passes: "2",
    fps: "", "target-size": "25", resolution: "720",
  },
};
const ARCHIVE = {
  name: "Archivio (MKV, HEVC, qualità costante)",
  settings: {
    container: "mkv", vcodec: "hevc", acodec: "copy", vbitrate: "", abitrate: "", rcmode: "vbr", passes: "1",
    fps: "", "target-size": "", resolution: "",
  },
};
const MINE = { name: "Mio", settings: { container: "mkv", vbitrate: "1800", rcmode: "vbr", passes: "1" } };

describe("target size and resolution in the form", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const load = async (answers = {}, media = LANDSCAPE) => {
    await driver.load({ answers, defaults: { probe_media: media } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
    await driver.chooseInput("/media/in.mp4", media);
    await driver.script("dialog.save", [{ value: "/out/result.mp4" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mp4");
    await driver.openPanel("advanced-collapse");
  };

  const fields = () =>
    driver.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const note = (id) => ($(id).hidden ? null : $(id).textContent);
      return {
        vbitrate: [$("vbitrate").value, $("vbitrate").readOnly],
        passes: [$("passes").value, $("passes").disabled],
        rcmode: [$("rcmode").value, $("rcmode").disabled],
        estimate: $("est-size").textContent,
        targetNote: note("target-size-note"),
        resolutionNote: note("resolution-note"),
      };
    });

  const lastCall = async (selector, command) => {
    const before = (await driver.invocations(command)).length;
    await driver.page.click(selector);
    await driver.waitForInvocations(command, before + 1);
    await driver.settleFrame();
    return (await driver.invocations(command)).at(-1).args;
  };

  it("offers the two controls empty, and leaves the form as it was", async () => {
    await load();
    const controls = await driver.page.evaluate(() => ({
      labels: ["target-size", "resolution"].map((id) => document.querySelector(`label[for="${id}"]`).textContent),
      target: [document.getElementById("target-size").value, document.getElementById("target-size").inputMode, document.getElementById("target-size").placeholder],
      options: [...document.getElementById("resolution").options].map((o) => [o.value, o.textContent]),
    }));
    assert.deepEqual(controls, {
      labels: ["Dimensione massima (MB)", "Risoluzione"],
      target: ["", "decimal", "es. 25"],
      options: [["", "Originale"], ["2160", "2160p"], ["1440", "1440p"], ["1080", "1080p"], ["720", "720p"], ["480", "480p"], ["360", "360p"]],
    });
    assert.deepEqual(await fields(), {
      vbitrate: ["2500", false], passes: ["1", false], rcmode: ["vbr", false], estimate: "18.8 MB", targetNote: null, resolutionNote: null,
    });
    const request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.equal("target_size_mb" in request || "max_height" in request, false);
  });

  it("a size takes the bitrate and the passes over, sends them, and gives them back when cleared", async () => {
    await load({}, LARGE);
    await driver.page.fill("#target-size", "25");
    // The shared table's case: a minute with 128 kbps of copied audio into 25 MB.
    const expected = planTargetSize({ targetMb: 25, durationSeconds: 60, audioKbps: [128], container: "mp4", outputHeight: 1080 });
    assert.deepEqual(await fields(), {
      vbitrate: [String(expected.videoKbps), true], passes: ["2", true], rcmode: ["vbr", true], estimate: "≈ 23.0 MB, al massimo 23.8 MB", targetNote: null, resolutionNote: null,
    });
    assert.equal(expected.videoKbps, 3089);
    const request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.deepEqual(
      [request.target_size_mb, request.video_bitrate_kbps, request.pass_count, request.rate_control],
      [25, 3089, 2, "vbr"],
    );
    // Remembered with the size, and the bitrate the user typed.
    const remembered = (await driver.invocations("settings_save")).at(-1).args.settings;
    assert.deepEqual([remembered["target-size"], remembered.vbitrate, "resolution" in remembered], ["25", "2500", false]);

    // A trim shortens what is converted: more bitrate for the same size.
    await driver.openPanel("trim-collapse");
    await driver.page.check("#trim-enable");
    await driver.page.evaluate(() => {
      document.getElementById("trim-end").value = "30";
    });
    await driver.callModule("updateEstimate");
    const half = planTargetSize({ targetMb: 25, durationSeconds: 30, audioKbps: [128], container: "mp4", outputHeight: 1080 });
    assert.equal((await fields()).vbitrate[0], String(half.videoKbps));
    await driver.page.uncheck("#trim-enable");

    await driver.page.fill("#target-size", "");
    assert.deepEqual(await fields(), {
      vbitrate: ["2500", false], passes: ["1", false], rcmode: ["vbr", false], estimate: "18.8 MB", targetNote: null, resolutionNote: null,
    });

    // A file that spends less than the size allows keeps its own rate (3000 - 128 kbps), and says so.
    await driver.page.fill("#target-size", "25");
    await driver.chooseInput("/media/small.mp4", LANDSCAPE);
    const kept = await fields();
    assert.deepEqual([kept.vbitrate[0], kept.targetNote], ["2872", "Il file è già sotto 25 MB: nessun aumento di bitrate"]);
  });

  it("never plans more than the chosen codec spends at its default quality on the output's picture and frame rate", async () => {
    // Ten seconds of a 20 Mbit/s 1080p30 source into 25 MB: filling it would take about 19 Mbit/s.
    const busy = { value: { duration_seconds: 10, size_bytes: null, bitrate_bps: 20128000, streams: [video({ frame_rate: 30 }), audio] } };
    await load({}, busy);
    await driver.page.fill("#target-size", "25");
    const note = "Alla qualità predefinita il file resta sotto 25 MB: nessun aumento di bitrate";
    // 0.21 bits a pixel for H.264, 1920×1080 at 30 fps.
    assert.deepEqual([(await fields()).vbitrate, (await fields()).targetNote], [["13064", true], note]);
    for (const [id, choice, kbps] of [["fps", "24", "10451"], ["vcodec", "hevc", "6968"], ["resolution", "720", "3097"]]) {
      await driver.page.selectOption(`#${id}`, choice);
      assert.deepEqual([(await fields()).vbitrate, (await fields()).targetNote], [[kbps, true], note], `${id} ${choice}`);
    }
  });

  it("counts every audio track that will be written, as ticked under \"Tracce\"", async () => {
    const twoTracks = probe([video(), audio, { index: 2, kind: "audio", channels: 6, bitrate_bps: 448000 }], 8000000);
    await load({}, twoTracks);
    await driver.page.fill("#target-size", "25");
    const plan = (audioKbps) => String(planTargetSize({ targetMb: 25, durationSeconds: 60, audioKbps, container: "mp4", outputHeight: 1080 }).videoKbps);
    assert.equal((await fields()).vbitrate[0], plan([128, 448]));
    await driver.page.evaluate(() => document.getElementById("track-2").click());
    await driver.settleFrame();
    assert.equal((await fields()).vbitrate[0], plan([128]));
    // Encoded, each kept track at the chosen rate.
    await driver.page.selectOption("#acodec", "opus");
    await driver.page.fill("#abitrate", "96");
    assert.equal((await fields()).vbitrate[0], plan([96]));
  });

  it("a hardware choice runs one pass with limits; a decimal comma counts; a size that is no number is sent for the engine to refuse", async () => {
    await load({ ffmpeg_info: [{ value: { ...DEFAULT_INFO, encoders: [...DEFAULT_INFO.encoders, "h264_nvenc"] } }] });
    await driver.page.selectOption("#hw", "nvenc");
    await driver.page.fill("#target-size", "9,5");
    const shown = await fields();
    assert.deepEqual([shown.passes, shown.rcmode, shown.estimate], [["1", true], ["cbr", true], "≈ 8.72 MB, al massimo 9.06 MB"]);
    let request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.deepEqual([request.target_size_mb, request.pass_count, request.rate_control], [9.5, 1, "cbr"]);
    await driver.emit("conversion://error", "x");

    await driver.page.fill("#target-size", "molti");
    assert.equal((await fields()).targetNote, "Dimensione massima non valida: indica un numero di MB maggiore di zero");
    request = (await lastCall("#btn-start", "start_conversion")).request;
    assert.equal(request.target_size_mb, 0);
  });

  it("says when a size cannot be reached, with the smallest reachable size", async () => {
    await load();
    await driver.page.fill("#target-size", "1");
    const refusal = planTargetSize({ targetMb: 1, durationSeconds: 60, audioKbps: [128], container: "mp4", outputHeight: 1080 }).refusal;
    assert.match(refusal, /^Dimensione massima non raggiungibile: .* La dimensione più piccola raggiungibile è 4\.92 MB\.$/);
    assert.deepEqual([(await fields()).targetNote, (await fields()).vbitrate], [refusal, ["", true]]);
    // The floor depends on the picture: at 360p the same size is reached more easily.
    await driver.page.fill("#target-size", "3");
    assert.match((await fields()).targetNote, /sotto il minimo utile di 500 kbps per un video alto 1080 pixel/);
    await driver.page.selectOption("#resolution", "360");
    assert.deepEqual([(await fields()).targetNote, (await fields()).vbitrate[0] !== ""], [null, true]);
  });

  it("says what the resolution makes of the picture, never enlarged, and the estimate follows it", async () => {
    await load();
    await driver.page.fill("#vbitrate", "");
    assert.equal((await fields()).estimate, "21.5 MB");
    await driver.page.selectOption("#resolution", "720");
    // 2872 kbps of video shrink with the pixels (4/9), the 128 kbps of audio stay.
    assert.deepEqual([(await fields()).resolutionNote, (await fields()).estimate], ["Uscita: 1280×720.", "10.0 MB"]);
    assert.equal((await lastCall("#btn-start", "start_conversion")).request.max_height, 720);
    await driver.emit("conversion://error", "x");
    await driver.page.selectOption("#resolution", "2160");
    assert.equal((await fields()).resolutionNote, "Il video è alto 1080 pixel: resta 1920×1080, non viene ingrandito.");

    await driver.chooseInput("/media/phone.mp4", PORTRAIT);
    await driver.page.selectOption("#resolution", "1080");
    assert.equal((await fields()).resolutionNote, "Uscita: 608×1080.");
    await driver.page.selectOption("#resolution", "");
    assert.equal((await fields()).resolutionNote, null);
  });

  it("carries both into the queue's item and its row", async () => {
    await load();
    await driver.page.fill("#target-size", "25");
    await driver.page.selectOption("#resolution", "720");
    const added = (await lastCall("#btn-queue-add", "queue_add")).requests[0];
    assert.deepEqual([added.target_size_mb, added.max_height], [25, 720]);
    await driver.emit("queue://changed", { items: [{ id: "a", request: added, state: "waiting", error: null }] });
    await driver.settleFrame();
    const summary = await driver.page.$eval("#queue-list .queue-item-summary", (el) => el.textContent);
    assert.match(summary, / · 2 pass · 720p · Max 25 MB /);
  });

  it("a destination's size gives back what the user had, and no state a start refuses is queued or remembered", async () => {
    await load({ preset_list: [{ value: { presets: [MINE], destinations: [LIGHT_SHARE, ARCHIVE], notice: null } }] });
    await driver.page.fill("#vbitrate", "3000");
    await driver.page.selectOption("#passes", "2");
    const formValues = () =>
      driver.page.evaluate(() =>
        Object.fromEntries(["container", "vcodec", "acodec", "abitrate", "vbitrate", "passes", "rcmode", "target-size", "resolution"].map((id) => [id, document.getElementById(id).value])),
      );
    const mine = await formValues();

    // Clearing the destination's size: the user's bitrate and passes, not two passes without one.
    await driver.page.selectOption("#destination-select", LIGHT_SHARE.name);
    await driver.settleFrame();
    await driver.page.fill("#target-size", "");
    assert.deepEqual((await fields()).vbitrate, ["3000", false]);
    assert.deepEqual((await fields()).passes, ["2", false]);
    // "Nessuna destinazione": every field the destination set is as it was.
    await driver.page.selectOption("#destination-select", LIGHT_SHARE.name);
    await driver.page.selectOption("#destination-select", "");
    await driver.settleFrame();
    assert.deepEqual(await formValues(), mine);

    // Two passes with no bitrate: "Aggiungi alla coda" refuses as a start would, and asks nothing.
    await driver.page.fill("#vbitrate", "");
    await driver.page.click("#btn-queue-add");
    await driver.page.waitForFunction(() => document.getElementById("status-message").textContent.startsWith("Errore coda"));
    assert.equal(await driver.text("#status-message"), "Errore coda: Per 2 pass è necessario impostare un bitrate video");
    assert.equal((await driver.invocations("queue_add")).length, 0);
    // A start remembers one pass, not the state it would be refused for.
    const before = (await driver.invocations("settings_save")).length;
    await driver.page.click("#btn-start");
    await driver.waitForInvocations("settings_save", before + 1);
    assert.equal((await driver.invocations("settings_save")).at(-1).args.settings.passes, "1");
    await driver.emit("conversion://error", "x");

    // Settings remembered before, with a size over two passes and no bitrate: clearing the size
    // leaves the form's own bitrate and one pass.
    await load({ settings_load: [{ value: { settings: LIGHT_SHARE.settings, notice: null, startup: { mode: "last" } } }] });
    await driver.page.fill("#target-size", "");
    assert.deepEqual([(await fields()).vbitrate, (await fields()).passes], [["2500", false], ["1", false]]);
  });

  it("offers the destinations above the user's presets, fills the form from one, and copies it under another name only", async () => {
    await load({ preset_list: [{ value: { presets: [MINE], destinations: [LIGHT_SHARE, ARCHIVE], notice: null } }] });
    const lists = await driver.page.evaluate(() => {
      const names = (id) => [...document.getElementById(id).options].map((o) => o.textContent);
      const top = (id) => document.getElementById(id).getBoundingClientRect().top;
      return {
        destinations: names("destination-select"),
        presets: names("preset-select"),
        shown: !document.getElementById("destination-row").hidden,
        above: top("destination-select") < top("preset-select"),
        label: document.querySelector('label[for="destination-select"]').textContent,
      };
    });
    assert.deepEqual(lists, {
      destinations: ["Nessuna destinazione", LIGHT_SHARE.name, ARCHIVE.name],
      presets: ["Nessun preset", "Mio"],
      shown: true,
      above: true,
      label: "Destinazione",
    });

    await driver.page.selectOption("#preset-select", "Mio");
    await driver.page.selectOption("#destination-select", LIGHT_SHARE.name);
    await driver.settleFrame();
    const form = await driver.page.evaluate(() =>
      Object.fromEntries(["container", "acodec", "abitrate", "target-size", "resolution", "preset-select"].map((id) => [id, document.getElementById(id).value])),
    );
    assert.deepEqual(form, { container: "mp4", acodec: "aac", abitrate: "128", "target-size": "25", resolution: "720", "preset-select": "" });
    assert.equal(await driver.page.isDisabled("#btn-preset-delete"), true);
    assert.deepEqual((await fields()).passes, ["2", true]);

    // "Salva preset…" starts from a copy's name; the destination's own name is refused.
    await driver.page.click("#btn-preset-save");
    await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
    const dialog = () =>
      driver.page.evaluate(() => ({
        name: document.getElementById("preset-name").value,
        save: document.getElementById("btn-preset-confirm").disabled,
        builtin: !document.getElementById("preset-builtin-hint").hidden,
        replaces: !document.getElementById("preset-replace-hint").hidden,
      }));
    assert.deepEqual(await dialog(), { name: "Condivisione leggera (copia)", save: false, builtin: false, replaces: false });
    await driver.page.fill("#preset-name", ` ${LIGHT_SHARE.name} `);
    assert.deepEqual(await dialog(), { name: ` ${LIGHT_SHARE.name} `, save: true, builtin: true, replaces: false });
    await driver.page.fill("#preset-name", "Chat");
    await driver.script("preset_save", [{ value: { presets: [MINE, { name: "Chat", settings: {} }], destinations: [LIGHT_SHARE, ARCHIVE], notice: null } }]);
    const saved = await lastCall("#btn-preset-confirm", "preset_save");
    assert.deepEqual(saved, {
      name: "Chat",
      // Under the size, the bitrate and passes kept are those the form had ("Mio"'s), not the
      // destination's two passes without a bitrate.
      settings: { ...LIGHT_SHARE.settings, vbitrate: "1800", passes: "1", hw: "auto", fps: "", "audio-policy": "all", "subtitle-policy": "all" },
    });
    await driver.page.waitForSelector("#preset-modal", { state: "hidden" });
    assert.deepEqual(
      await driver.page.evaluate(() => [document.getElementById("preset-select").value, document.getElementById("destination-select").value]),
      ["Chat", ""],
    );

    // A preset that names neither clears both, and the typed values come back free.
    await driver.page.selectOption("#preset-select", "Mio");
    await driver.settleFrame();
    assert.deepEqual(
      await driver.page.evaluate(() => ["target-size", "resolution", "container"].map((id) => document.getElementById(id).value)),
      ["", "", "mkv"],
    );
    assert.deepEqual((await fields()).vbitrate, ["1800", false]);
  });
});
