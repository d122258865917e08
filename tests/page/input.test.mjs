// Input by dialog and drop, probing with its token, output naming, control
// dependencies, the estimate display and the capability display.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite, DEFAULT_INFO } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const probe = (duration, size, bitrate) => ({
  value: { duration_seconds: duration, size_bytes: size, bitrate_bps: bitrate },
});

describe("input and probing", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load());
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  it("opens the video dialog and probes the chosen file", async () => {
    await driver.chooseInput("/media/clip.final.mov", probe(60, 22500000, 3000000));
    const [dialog] = await driver.calls("dialog.open");
    // Several files may be chosen at once (they go to the queue); one file is handled as ever.
    assert.deepEqual(dialog.options, {
      title: "Seleziona un video",
      multiple: true,
      directory: false,
      filters: [
        { name: "Video", extensions: ["mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv"] },
        { name: "Tutti i file", extensions: ["*"] },
      ],
    });
    assert.deepEqual((await driver.invocations("probe_media")).map((c) => c.args), [{ inputPath: "/media/clip.final.mov" }]);
    assert.equal(await driver.value("#input-path"), "/media/clip.final.mov");
    assert.equal(await driver.value("#output-path"), "/media/clip.final_MavrixConverted.mp4");
    assert.equal(await driver.text("#est-size"), "21.5 MB");
    assert.deepEqual(await driver.logLines(), ["[ui] probe_media: durata=1:00 size=21.5 MB bitrate=3000 kb/s"]);
  });

  it("changes nothing when the dialog is cancelled", async () => {
    await driver.script("dialog.open", [{ value: null }]);
    await driver.page.click("#btn-input");
    await driver.settleFrame();
    assert.equal(await driver.value("#input-path"), "");
    assert.equal(await driver.value("#output-path"), "");
    assert.deepEqual(await driver.invocations("probe_media"), []);
  });

  it("logs a dialog that fails and changes nothing else", async () => {
    await driver.chooseInput("/media/kept.mp4", probe(60, 22500000, 3000000));
    // [button, dialog, failure text]
    for (const [button, dialog, failure] of [
      ["#btn-input", "dialog.open", "portale dei file non disponibile"],
      ["#btn-output", "dialog.save", "finestra già aperta"],
    ]) {
      await driver.script(dialog, [{ error: failure }]);
      await driver.page.click(button);
      await driver.page.waitForFunction((text) => document.getElementById("log-shell").textContent.includes(text), failure);
      await driver.settleFrame();
      assert.equal((await driver.logLines()).at(-1), `[ui] Errore finestra di dialogo: ${failure}`);
    }
    assert.deepEqual(
      [await driver.value("#input-path"), await driver.value("#output-path"), (await driver.invocations("probe_media")).length],
      ["/media/kept.mp4", "/media/kept_MavrixConverted.mp4", 1],
    );
  });

  it("lets only the latest of two overlapping probes act", async () => {
    await driver.script("probe_media", [{ deferred: true }, { deferred: true }]);
    await driver.script("dialog.open", [{ value: "/media/first.mp4" }, { value: "/media/second.mkv" }]);
    await driver.page.click("#btn-input");
    await driver.waitForPending("probe_media", 1);
    assert.equal(await driver.text("#est-size"), "Analisi...");
    await driver.page.click("#btn-input");
    await driver.waitForPending("probe_media", 2);

    // The second file answers first, then the first fails late.
    await driver.settle("probe_media", 1, probe(60, 22500000, 3000000));
    await driver.settleFrame();
    await driver.settle("probe_media", 0, { error: "primo fallito" });
    await driver.settleFrame();

    assert.equal(await driver.value("#input-path"), "/media/second.mkv");
    assert.equal(await driver.value("#output-path"), "/media/second_MavrixConverted.mp4");
    assert.equal(await driver.text("#est-size"), "21.5 MB");
    assert.equal(await driver.text("#trim-end-label"), "1:00");
    assert.deepEqual(await driver.logLines(), ["[ui] probe_media: durata=1:00 size=21.5 MB bitrate=3000 kb/s"]);
  });

  it("ignores an older probe that answers after the newer one, with data", async () => {
    await driver.script("probe_media", [{ deferred: true }, { deferred: true }]);
    await driver.emit("shell://drag-drop", { paths: ["/media/a.mp4"], position: { x: 1, y: 1 } });
    await driver.emit("shell://drag-drop", { paths: ["/media/b.mp4"], position: { x: 1, y: 1 } });
    await driver.waitForPending("probe_media", 2);
    await driver.settle("probe_media", 1, probe(null, null, null));
    await driver.settle("probe_media", 0, probe(120, 45000000, 3000000));
    await driver.settleFrame();
    assert.equal(await driver.text("#est-size"), "N/D");
    assert.equal(await driver.text("#trim-end-label"), "-");
    assert.deepEqual(await driver.logLines(), [
      "[ui] File selezionato: /media/a.mp4",
      "[ui] File selezionato: /media/b.mp4",
      "[ui] probe_media: durata non disponibile (duration_seconds=null)",
    ]);
  });

  // [name, probe answer, estimate shown, log line]
  const PROBE_OUTCOMES = [
    ["failed probe", { error: "FFmpeg non incluso" }, "N/D", "[ui] probe_media fallito: FFmpeg non incluso"],
    ["answer that is not an object", { value: "strano" }, "N/D", null],
    ["answer that is a list", { value: [1, 2] }, "N/D", null],
    ["no duration", probe(null, 1000, null), "N/D", "[ui] probe_media: durata non disponibile (duration_seconds=null)"],
    ["zero duration", probe(0, 1000, 8000), "N/D", "[ui] probe_media: durata non disponibile (duration_seconds=0)"],
    ["no bitrate, rate from size", probe(60, 15000000, null), "17.9 MB", "[ui] probe_media: durata=1:00 size=14.3 MB bitrate=-"],
    ["zero bitrate", probe(3725, null, 0), "1.08 GB", "[ui] probe_media: durata=62:05 size=- bitrate=-"],
    ["bitrate rounded to kb/s", probe(10, 1536, 2500600), "2.98 MB", "[ui] probe_media: durata=0:10 size=1.50 KB bitrate=2501 kb/s"],
  ];
  for (const [name, answer, estimate, line] of PROBE_OUTCOMES) {
    it(`shows the probe outcome: ${name}`, async () => {
      await driver.chooseInput("/media/in.mp4", answer);
      assert.equal(await driver.text("#est-size"), estimate);
      assert.deepEqual(await driver.logLines(), line ? [line] : []);
    });
  }

  it("takes drops from the shell event, the older list event and the page", async () => {
    // [route, emit, expected input]
    const routes = [
      ["drag-drop", () => driver.emit("shell://drag-drop", { paths: ["/drop/one.mp4", "/drop/two.mp4"], position: { x: 3, y: 4 } }), "/drop/one.mp4"],
      ["file-drop", () => driver.emit("shell://file-drop", ["/drop/three.mkv", "/drop/four.mkv"]), "/drop/three.mkv"],
      [
        "page drop",
        () =>
          driver.page.evaluate(() => {
            const event = new Event("drop", { bubbles: true, cancelable: true });
            Object.defineProperty(event, "dataTransfer", { value: { files: [{ path: "/drop/five.webm" }] } });
            document.body.dispatchEvent(event);
          }),
        "/drop/five.webm",
      ],
    ];
    const expectedLog = [];
    for (const [route, deliver, expected] of routes) {
      await driver.script("probe_media", [probe(10, 1000, 800)]);
      await deliver();
      await driver.settleFrame();
      assert.equal(await driver.value("#input-path"), expected, route);
      assert.equal(await driver.value("#output-path"), expected.replace(/\.\w+$/, "_MavrixConverted.mp4"), route);
      expectedLog.push(`[ui] File selezionato: ${expected}`, "[ui] probe_media: durata=0:10 size=1000 B bitrate=1 kb/s");
    }
    assert.deepEqual((await driver.invocations("probe_media")).map((c) => c.args.inputPath), ["/drop/one.mp4", "/drop/three.mkv", "/drop/five.webm"]);
    assert.deepEqual(await driver.logLines(), expectedLog);
  });

  it("ignores drops without a usable first path", async () => {
    await driver.emit("shell://drag-drop", { paths: [] });
    await driver.emit("shell://drag-drop", ["/not/an/object/form.mp4"]);
    await driver.emit("shell://drag-drop", null);
    await driver.emit("shell://file-drop", "/just/a/string.mp4");
    await driver.emit("shell://file-drop", [""]);
    await driver.emit("shell://file-drop", [42, "/second.mp4"]);
    await driver.page.evaluate(() => {
      const event = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "dataTransfer", { value: { files: [new File(["x"], "no-path.mp4")] } });
      document.body.dispatchEvent(event);
    });
    await driver.settleFrame();
    assert.equal(await driver.value("#input-path"), "");
    assert.deepEqual(await driver.invocations("probe_media"), []);
    assert.deepEqual(await driver.logLines(), []);
  });

  it("keeps the view from navigating on drag-over and drop", async () => {
    const prevented = await driver.page.evaluate(() =>
      ["dragover", "drop"].map((type) => {
        const event = new Event(type, { bubbles: true, cancelable: true });
        document.getElementById("log-shell").dispatchEvent(event);
        return event.defaultPrevented;
      }),
    );
    assert.deepEqual(prevented, [true, true]);
  });

  it("resets the run display when a new input arrives", async () => {
    await driver.emit("conversion://progress", { percent: 55, out_time_seconds: 30, speed: "2x" });
    await driver.emit("conversion://done", "Conversione completata");
    assert.equal(await driver.text("#chip-state"), "Stato: Convertito");
    await driver.chooseInput("/media/next.mp4", probe(60, null, 3000000));
    assert.deepEqual(
      [await driver.text("#chip-state"), await driver.text("#progress-label"), await driver.text("#progress-time"), await driver.text("#progress-speed")],
      ["Stato: Idle", "0%", "0:00", "-"],
    );
  });
});

describe("output naming", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load({ defaults: { probe_media: probe(60, null, 3000000) } }));
  after(() => driver.close());

  const saveAs = async (chosen) => {
    await driver.script("dialog.save", [{ value: chosen }]);
    const before = (await driver.calls("dialog.save")).length;
    await driver.page.click("#btn-output");
    await driver.waitForCalls("dialog.save", before);
    await driver.settleFrame();
    return (await driver.calls("dialog.save")).at(-1).options;
  };

  it("proposes output.{container} without input and uses the container as filter", async () => {
    assert.deepEqual(await saveAs(null), {
      title: "Salva output",
      defaultPath: "output.mp4",
      filters: [{ name: "MP4", extensions: ["mp4"] }],
    });
    assert.equal(await driver.value("#output-path"), "", "a cancelled save changes nothing");
    await driver.page.selectOption("#container", "webm");
    assert.deepEqual(await saveAs("/out/film.webm"), {
      title: "Salva output",
      defaultPath: "output.webm",
      filters: [{ name: "WEBM", extensions: ["webm"] }],
    });
    assert.equal(await driver.value("#output-path"), "/out/film.webm");
  });

  it("proposes the automatic name of the input", async () => {
    await driver.chooseInput("C:\\Video\\film.MP4", probe(60, null, 3000000));
    await driver.page.selectOption("#container", "mov");
    assert.equal((await saveAs(null)).defaultPath, "C:\\Video\\film_MavrixConverted.mov");
  });

  it("replaces automatic names on a new input and keeps the user's own", async () => {
    // [output chosen by the user (null: none), next input, output afterwards]
    const cases = [
      [null, "/a/one.mp4", "/a/one_MavrixConverted.mp4"],
      ["/home/u/mine_MavrixConverted.mov", "/b/two.mkv", "/b/two_MavrixConverted.mp4"],
      ["/home/u/keep.mkv", "/c/three.mp4", "/home/u/keep.mkv"],
    ];
    for (const [chosen, input, expected] of cases) {
      if (chosen) await saveAs(chosen);
      await driver.chooseInput(input, probe(60, null, 3000000));
      assert.equal(await driver.value("#output-path"), expected, `${chosen} then ${input}`);
    }
  });

  it("rewrites the output's extension when the container changes", async () => {
    // [output path, container, expected]
    const cases = [
      ["C:\\Video\\film.MP4", "mkv", "C:\\Video\\film.mkv"],
      ["/tmp/clip", "mkv", "/tmp/clip"],
      ["/tmp/clip.final", "mkv", "/tmp/clip.mkv"],
      ["/v/a_MavrixConverted.mp4", "webm", "/v/a_MavrixConverted.webm"],
      ["/dir.v2/clip", "mov", "/dir.v2/clip"],
      ["/tmp/x.mp4.", "mov", "/tmp/x.mp4."],
    ];
    for (const [output, container, expected] of cases) {
      await saveAs(output);
      await driver.page.selectOption("#container", container);
      assert.equal(await driver.value("#output-path"), expected, `${output} with ${container}`);
      await driver.page.selectOption("#container", "mp4");
    }
  });

  it("sets the status to idle on a container change but keeps the progress", async () => {
    await saveAs("/out/a.mp4");
    await driver.emit("conversion://progress", { percent: 40, out_time_seconds: 12, speed: "1x" });
    await driver.emit("conversion://done", "Conversione completata");
    await driver.page.selectOption("#container", "mkv");
    assert.deepEqual(
      [await driver.text("#chip-state"), await driver.text("#btn-start"), await driver.text("#progress-label"), await driver.text("#progress-time")],
      ["Stato: Idle", "Avvia", "100%", "0:12"],
    );
  });

  it("leaves an empty output empty on a container change", async () => {
    await driver.page.selectOption("#container", "mkv");
    assert.equal(await driver.value("#output-path"), "");
  });
});

describe("control dependencies and estimate", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server);
    await driver.openPanel("advanced-collapse");
  });
  after(() => driver.close());

  it("shows '-' without input and follows the controls once probed", async () => {
    assert.equal(await driver.text("#est-size"), "-");
    await driver.chooseInput("/media/clip.mp4", probe(60, 22500000, 3000000));
    assert.equal(await driver.text("#est-size"), "21.5 MB");

    // [step, estimate afterwards]
    const steps = [
      [() => driver.page.fill("#vbitrate", ""), "21.5 MB"], // copy: the source rate over the duration
      [() => driver.page.selectOption("#acodec", "aac"), "N/D"],
      [() => driver.page.fill("#vbitrate", "2500"), "19.3 MB"],
      [() => driver.page.fill("#abitrate", "128"), "18.8 MB"],
      [() => driver.page.selectOption("#acodec", "opus"), "18.8 MB"],
      [() => driver.page.fill("#abitrate", ""), "19.0 MB"],
      [() => driver.page.selectOption("#acodec", "copy"), "21.5 MB"],
    ];
    for (const [index, [step, expected]] of steps.entries()) {
      await step();
      assert.equal(await driver.text("#est-size"), expected, `step ${index}`);
    }
  });

  it("disables and clears the audio bitrate for copy audio", async () => {
    await driver.page.selectOption("#acodec", "mp3");
    assert.equal(await driver.page.isEnabled("#abitrate"), true);
    await driver.page.fill("#abitrate", "256");
    await driver.page.selectOption("#acodec", "copy");
    assert.equal(await driver.page.isDisabled("#abitrate"), true);
    assert.equal(await driver.value("#abitrate"), "");
  });

  it("forces one pass for CBR and gives the choice back for VBR", async () => {
    await driver.page.selectOption("#passes", "2");
    await driver.page.selectOption("#rcmode", "cbr");
    assert.equal(await driver.value("#passes"), "1");
    assert.equal(await driver.page.isDisabled("#passes"), true);
    await driver.page.selectOption("#rcmode", "vbr");
    assert.equal(await driver.page.isEnabled("#passes"), true);
    assert.equal(await driver.value("#passes"), "1");
  });
});

describe("capabilities", () => {
  const hwState = (driver) =>
    driver.page.evaluate(() => ({
      ffmpeg: document.getElementById("chip-ffmpeg").textContent,
      hw: document.getElementById("chip-hw").textContent,
      disabled: [...document.querySelectorAll("#hw option")].filter((o) => o.disabled).map((o) => o.value),
      selected: document.getElementById("hw").value,
    }));

  // [name, ffmpeg_info answer, selection made before the answer, expected]
  const CASES = [
    [
      "hevc_nvenc only",
      { value: { available: true, version: "7.1", hwaccels: ["cuda", "vaapi"], encoders: ["libx264", "hevc_nvenc"] } },
      "qsv",
      { ffmpeg: "FFmpeg: 7.1", hw: "HW: cuda, vaapi", disabled: ["qsv", "amf"], selected: "auto" },
    ],
    [
      "every vendor",
      { value: { available: true, version: "7.1", hwaccels: [], encoders: ["h264_nvenc", "hevc_qsv", "h264_amf"] } },
      "amf",
      { ffmpeg: "FFmpeg: 7.1", hw: "HW: nessuna", disabled: [], selected: "amf" },
    ],
    [
      "no hardware encoders, empty version, no lists",
      { value: { available: true, version: "" } },
      "none",
      { ffmpeg: "FFmpeg: OK", hw: "HW: nessuna", disabled: ["nvenc", "qsv", "amf"], selected: "none" },
    ],
    [
      "ffmpeg not available",
      { value: { available: false, version: null, hwaccels: [], encoders: [] } },
      "nvenc",
      { ffmpeg: "FFmpeg: non trovato", hw: "HW: -", disabled: [], selected: "nvenc" },
    ],
    [
      "missing answer",
      { value: null },
      "auto",
      { ffmpeg: "FFmpeg: non trovato", hw: "HW: -", disabled: [], selected: "auto" },
    ],
    [
      "failed call",
      { error: "comando non trovato" },
      "qsv",
      { ffmpeg: "FFmpeg: errore", hw: "HW: -", disabled: [], selected: "qsv", log: ["[ui] ffmpeg_info fallito: comando non trovato"] },
    ],
  ];

  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  after(() => driver.close());

  for (const [name, answer, selection, expected] of CASES) {
    it(`shows the capabilities: ${name}`, async () => {
      await driver.load({ answers: { ffmpeg_info: [{ deferred: true }] }, waitForStartup: false });
      await driver.waitForPending("ffmpeg_info", 1);
      await driver.page.selectOption("#hw", selection);
      await driver.settle("ffmpeg_info", 0, answer);
      await driver.waitForListener("conversion://error");
      const { log, ...shown } = expected;
      assert.deepEqual(await hwState(driver), shown);
      assert.deepEqual(await driver.logLines(), log ?? []);
      assert.deepEqual(driver.problems, []);
    });
  }

  it("is asked with an empty argument object", async () => {
    await driver.load({ answers: { ffmpeg_info: [{ value: DEFAULT_INFO }] } });
    assert.deepEqual(await driver.invocations("ffmpeg_info"), [{ kind: "invoke", command: "ffmpeg_info", args: {} }]);
  });
});
