// Starting and cancelling, the request built from the form, the run display driven by
// the conversion events, and the log.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";
import { FORM_REQUEST } from "../support/page_requests.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

describe("conversion controls", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  beforeEach(() => driver.load({ defaults: { probe_media: PROBE } }));
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const pickFiles = async (input = "/media/in.mp4", output = "/out/result.mkv") => {
    if (input) await driver.chooseInput(input, PROBE);
    if (output) {
      await driver.script("dialog.save", [{ value: output }]);
      await driver.page.click("#btn-output");
      await driver.page.waitForFunction((o) => document.getElementById("output-path").value === o, output);
    }
  };

  // `unreadable`: the file has no duration, so "Avvia" first asks whether to go on; go on.
  const startAndGetRequest = async ({ unreadable = false } = {}) => {
    const before = (await driver.invocations("start_conversion")).length;
    await driver.page.click("#btn-start");
    if (unreadable) {
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      assert.match(await driver.text("#confirm-modal-text"), /^Il file non sembra un video leggibile/);
      await driver.page.click("#btn-confirm-ok");
    }
    await driver.waitForInvocations("start_conversion", before + 1);
    const calls = await driver.invocations("start_conversion");
    return calls.at(-1).args;
  };

  const display = () =>
    driver.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const bar = $("progress-bar");
      return {
        chip: $("chip-state").textContent,
        start: [$("btn-start").textContent, [...$("btn-start").classList].filter((c) => /^btn-(dark|warning|success)$/.test(c)), !!$("btn-start").querySelector("i.bi-play-fill.me-1"), $("btn-start").disabled],
        cancel: $("btn-cancel").disabled,
        bar: [bar.style.width, [...bar.classList].filter((c) => /^bg-/.test(c)), bar.parentElement.getAttribute("aria-valuenow")],
        label: $("progress-label").textContent,
        time: $("progress-time").textContent,
        speed: $("progress-speed").textContent,
      };
    });

  // [name, form changes, expected request members (over the defaults)]
  const REQUESTS = [
    ["the form as loaded", async () => {}, {}],
    [
      "every select changed",
      async (page) => {
        await page.selectOption("#hw", "none");
        await page.selectOption("#vcodec", "hevc");
        await page.selectOption("#acodec", "aac");
        await page.fill("#abitrate", "192k");
        await page.fill("#vbitrate", " 4000 ");
        await page.selectOption("#passes", "2");
        await page.selectOption("#fps", "24000/1001");
      },
      { hw: "none", vcodec: "hevc", acodec: "aac", audio_bitrate_kbps: 192, video_bitrate_kbps: 4000, pass_count: 2, framerate: "24000/1001" },
    ],
    [
      "copy audio after a typed bitrate",
      async (page) => {
        await page.selectOption("#acodec", "opus");
        await page.fill("#abitrate", "256");
        await page.selectOption("#acodec", "copy");
      },
      {},
    ],
    [
      "copy audio with a bitrate left in a disabled field",
      async (page) => {
        await page.evaluate(() => {
          document.getElementById("abitrate").value = "320";
        });
      },
      {},
    ],
    [
      "cbr forces one pass",
      async (page) => {
        await page.selectOption("#passes", "2");
        await page.selectOption("#rcmode", "cbr");
      },
      { rate_control: "cbr", pass_count: 1 },
    ],
    [
      "unusable bitrates become null",
      async (page) => {
        await page.fill("#vbitrate", "abc");
        await page.selectOption("#acodec", "mp3");
        await page.fill("#abitrate", "0");
        await page.selectOption("#fps", "25");
      },
      { video_bitrate_kbps: null, acodec: "mp3", framerate: "25" },
    ],
    [
      "trim unchecked sends no trim whatever the bar shows",
      async (page) => {
        await page.evaluate(async () => (await import("/main.js")).setTrimValues(12.3, 45.6));
      },
      {},
    ],
    [
      "trim checked sends the snapped values",
      async (page) => {
        await page.check("#trim-enable");
        await page.evaluate(async () => (await import("/main.js")).setTrimValues(12.34, 45.66));
      },
      { trim_start_seconds: 12.3, trim_end_seconds: 45.7 },
    ],
  ];

  for (const [name, change, members] of REQUESTS) {
    it(`builds the request from the form: ${name}`, async () => {
      await pickFiles();
      await driver.openPanel("advanced-collapse");
      await driver.openPanel("trim-collapse");
      await change(driver.page);
      const args = await startAndGetRequest();
      assert.deepEqual(Object.keys(args), ["request"]);
      assert.deepEqual(args.request, { ...FORM_REQUEST, ...members });
      assert.deepEqual(Object.keys(args.request), Object.keys(FORM_REQUEST), "member order");
    });
  }

  const probeOf = (duration) => ({ value: { duration_seconds: duration, size_bytes: null, bitrate_bps: 3000000 } });
  const firstFileTrimmed = async (duration, range) => {
    await driver.chooseInput("/media/a.mp4", probeOf(duration));
    await driver.openPanel("trim-collapse");
    await driver.page.check("#trim-enable");
    if (range) await driver.callModule("setTrimValues", ...range);
  };
  // [name, steps, input and trim sent]
  const TRIM_REQUESTS = [
    [
      "the whole 10 s file, then a 20 s file: the whole new file",
      async () => {
        await firstFileTrimmed(10, null);
        await driver.chooseInput("/media/b.mp4", probeOf(20));
      },
      ["/media/b.mp4", 0, 20],
    ],
    [
      "a range on one file, then another: the whole new file",
      async () => {
        await firstFileTrimmed(100, [10, 50]);
        await driver.chooseInput("/media/b.mp4", probeOf(200));
      },
      ["/media/b.mp4", 0, 200],
    ],
    [
      "a range, then a file without duration: no trim",
      async () => {
        await firstFileTrimmed(100, [10, 50]);
        await driver.chooseInput("/media/b.mp4", probeOf(null));
      },
      ["/media/b.mp4", null, null],
      { unreadable: true },
    ],
    [
      "a range, then a file whose probe fails: no trim",
      async () => {
        await firstFileTrimmed(100, [10, 50]);
        await driver.chooseInput("/media/b.mp4", { error: "ffprobe fallito" });
      },
      ["/media/b.mp4", null, null],
    ],
    [
      "a range, then a dropped file still being probed: none of the previous range",
      async () => {
        await firstFileTrimmed(100, [10, 50]);
        await driver.script("probe_media", [{ deferred: true }]);
        await driver.emit("shell://drag-drop", { paths: ["/media/b.mp4"] });
        await driver.waitForPending("probe_media", 1);
      },
      ["/media/b.mp4", null, null],
    ],
    [
      "a range kept on its own file",
      async () => {
        await firstFileTrimmed(100, [10, 50]);
      },
      ["/media/a.mp4", 10, 50],
    ],
  ];

  for (const [name, steps, [input, start, end], how] of TRIM_REQUESTS) {
    it(`sends the trim the editor shows: ${name}`, async () => {
      await driver.script("dialog.save", [{ value: "/out/result.mkv" }]);
      await driver.page.click("#btn-output");
      await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/result.mkv");
      await steps();
      const { request } = await startAndGetRequest(how);
      assert.deepEqual([request.input_path, request.trim_start_seconds, request.trim_end_seconds], [input, start, end]);
    });
  }

  it("asks for the missing input first, then the missing output, and sends nothing", async () => {
    await driver.page.click("#btn-start");
    // Choosing an input always proposes an output, so the output is emptied by hand.
    await driver.page.evaluate(() => {
      document.getElementById("input-path").value = "/media/in.mp4";
      document.getElementById("output-path").value = "  ";
    });
    await driver.page.click("#btn-start");
    await driver.settleFrame();
    assert.deepEqual(await driver.logLines(), [
      "[ui] Seleziona un file di input.",
      "[ui] Seleziona un percorso di output.",
    ]);
    assert.deepEqual(await driver.invocations("start_conversion"), []);
    assert.equal((await display()).chip, "Stato: Idle");
  });

  it("runs, ignores a second start while running, and shows progress and the end", async () => {
    await pickFiles();
    await driver.emit("conversion://progress", { percent: 70, out_time_seconds: 5, speed: "3x" });
    await driver.script("start_conversion", [{ value: null }]);
    await startAndGetRequest();
    assert.deepEqual(await display(), {
      chip: "Stato: In corso",
      start: ["Converto", ["btn-warning"], true, false],
      cancel: false,
      bar: ["0%", ["bg-warning"], "0"],
      label: "0%",
      time: "0:00",
      speed: "-",
    });
    assert.equal((await driver.logLines()).at(-1), "[ui] Avvio conversione: /media/in.mp4");

    // A second start while running: nothing sent, nothing logged.
    const linesBefore = await driver.logLines();
    await driver.page.click("#btn-start");
    await driver.settleFrame();
    assert.equal((await driver.invocations("start_conversion")).length, 1);
    assert.deepEqual(await driver.logLines(), linesBefore);

    // [progress payload, width, label, time, speed]
    const PROGRESS = [
      [{ percent: 12.4, out_time_seconds: 7.9, speed: "1.5x" }, "12.4%", "12%", "0:07", "1.5x"],
      [{ percent: 134.6, out_time_seconds: 75.5, speed: "2.01x" }, "100%", "100%", "1:15", "2.01x"],
      [{ percent: null, out_time_seconds: null, speed: null }, "0%", "0%", "0:00", "-"],
      [{ percent: -3, out_time_seconds: 80, speed: "" }, "0%", "0%", "1:20", "-"],
      [{ out_time_seconds: 81 }, "0%", "0%", "1:21", "-"],
      [{ percent: 37.5, out_time_seconds: 90.2 }, "37.5%", "38%", "1:30", "-"],
    ];
    for (const [payload, width, label, time, speed] of PROGRESS) {
      await driver.emit("conversion://progress", payload);
      const shown = await display();
      assert.deepEqual([shown.bar[0], shown.label, shown.time, shown.speed], [width, label, time, speed], JSON.stringify(payload));
      assert.equal(shown.bar[2], width.replace("%", ""));
    }
    // Payloads of other kinds are ignored.
    await driver.emit("conversion://progress", "50");
    await driver.emit("conversion://progress", [50]);
    await driver.emit("conversion://log", { line: "no" });
    await driver.emit("conversion://log", "frame=  10 fps=0.0");
    assert.equal((await display()).label, "38%");

    await driver.emit("conversion://done", "Conversione completata");
    assert.deepEqual(await display(), {
      chip: "Stato: Convertito",
      start: ["Convertito", ["btn-success"], true, false],
      cancel: true,
      bar: ["100%", ["bg-success"], "100"],
      label: "100%",
      // The last finite time and the last non-empty speed.
      time: "1:30",
      speed: "2.01x",
    });
    // ffmpeg lines after the end are still logged; the status stays.
    await driver.emit("conversion://log", "[out#0/mp4] video:1kB");
    assert.deepEqual((await driver.logLines()).slice(-3), ["frame=  10 fps=0.0", "Conversione completata", "[out#0/mp4] video:1kB"]);
    assert.equal((await display()).chip, "Stato: Convertito");

    // A new start is allowed after done.
    await driver.script("start_conversion", [{ value: null }]);
    await startAndGetRequest();
    assert.equal((await display()).chip, "Stato: In corso");
  });

  it("returns to idle with the bar kept on the error event", async () => {
    await pickFiles();
    await startAndGetRequest();
    await driver.emit("conversion://progress", { percent: 37, out_time_seconds: 3, speed: "1x" });
    await driver.emit("conversion://error", "ffmpeg terminato dal segnale 9");
    assert.deepEqual(await display(), {
      chip: "Stato: Idle",
      start: ["Avvia", ["btn-dark"], true, false],
      cancel: true,
      bar: ["37%", ["bg-dark"], "37"],
      label: "37%",
      time: "0:03",
      speed: "1x",
    });
    assert.equal((await driver.logLines()).at(-1), "ffmpeg terminato dal segnale 9");
  });

  it("writes the fixed texts for end events without a text", async () => {
    await driver.emit("conversion://done", { unexpected: true });
    await driver.emit("conversion://error", 17);
    assert.deepEqual(await driver.logLines(), ["[ffmpeg] completato", "[ffmpeg] errore"]);
  });

  it("logs a refused start and goes back to idle", async () => {
    await pickFiles();
    await driver.script("start_conversion", [{ error: "Conversione già in corso" }]);
    await startAndGetRequest();
    await driver.settleFrame();
    assert.deepEqual(await display(), {
      chip: "Stato: Idle",
      start: ["Avvia", ["btn-dark"], true, false],
      cancel: true,
      bar: ["0%", ["bg-dark"], "0"],
      label: "0%",
      time: "0:00",
      speed: "-",
    });
    assert.deepEqual((await driver.logLines()).slice(-2), ["[ui] Avvio conversione: /media/in.mp4", "[ui] Errore avvio: Conversione già in corso"]);
  });

  it("starts on Enter in a text field of the form", async () => {
    await pickFiles();
    await driver.openPanel("advanced-collapse");
    await driver.page.focus("#vbitrate");
    await driver.page.keyboard.press("Enter");
    await driver.waitForInvocations("start_conversion", 1);
    assert.equal(new URL(driver.page.url()).pathname, "/index.html", "the form is not submitted to a page");
  });

  it("asks to cancel and logs the outcome without touching the display", async () => {
    await pickFiles();
    await startAndGetRequest();
    await driver.script("cancel_conversion", [{ value: null }, { error: "lock conversion state" }]);
    await driver.page.click("#btn-cancel");
    await driver.waitForInvocations("cancel_conversion", 1);
    await driver.settleFrame();
    await driver.page.click("#btn-cancel");
    await driver.waitForInvocations("cancel_conversion", 2);
    await driver.settleFrame();
    assert.deepEqual((await driver.invocations("cancel_conversion")).map((c) => c.args), [{}, {}]);
    assert.deepEqual((await driver.logLines()).slice(-2), ["[ui] Annullamento richiesto.", "[ui] Errore annullamento: lock conversion state"]);
    const shown = await display();
    assert.deepEqual([shown.chip, shown.cancel], ["Stato: In corso", false]);
  });

  it("sends a cancel pressed while the start waits its turn once the start is answered", async () => {
    await pickFiles();
    await driver.script("start_conversion", [{ deferred: true }]);
    await driver.script("cancel_conversion", [{ value: { cancelled: true } }]);
    await driver.page.click("#btn-start");
    await driver.waitForPending("start_conversion", 1);
    await driver.page.click("#btn-cancel");
    await driver.settleFrame();
    assert.deepEqual(await driver.invocations("cancel_conversion"), [], "no cancel before the job exists");
    await driver.settle("start_conversion", 0, { value: null });
    await driver.waitForInvocations("cancel_conversion", 1);
    await driver.settleFrame();
    assert.deepEqual((await driver.invocations("cancel_conversion")).map((c) => c.args), [{}]);
    assert.equal((await driver.logLines()).at(-1), "[ui] Annullamento richiesto.");
  });

  it("shows Avvia when a new file arrives during a run and keeps Annulla until the job ends", async () => {
    await pickFiles();
    await startAndGetRequest();
    await driver.chooseInput("/media/other.mp4", PROBE);
    let shown = await display();
    assert.deepEqual([shown.chip, shown.start[0], shown.cancel], ["Stato: Idle", "Avvia", false]);
    // Progress of the running job still shows.
    await driver.emit("conversion://progress", { percent: 20, out_time_seconds: 2, speed: "1x" });
    assert.equal((await display()).label, "20%");
    const before = await display();
    // A further start is sent; the back end refuses it, and the running job's display
    // and "Annulla" stay as they were.
    await driver.script("start_conversion", [{ error: "Conversione già in corso" }]);
    await startAndGetRequest();
    await driver.page.waitForFunction(() => document.getElementById("log-shell").textContent.includes("Errore avvio"));
    await driver.settleFrame();
    assert.deepEqual(await display(), before);
    assert.deepEqual((await driver.logLines()).slice(-2), [
      "[ui] Avvio conversione: /media/other.mp4",
      "[ui] Errore avvio: Conversione già in corso",
    ]);
    // "Annulla" still stops the job; the cancelled run ends idle with its bar where it was.
    await driver.script("cancel_conversion", [{ value: null }]);
    await driver.page.click("#btn-cancel");
    await driver.waitForInvocations("cancel_conversion", 1);
    await driver.emit("conversion://error", "Conversione annullata");
    shown = await display();
    assert.deepEqual([shown.chip, shown.cancel, shown.label], ["Stato: Idle", true, before.label]);
  });

  // [name, what happens while the refused start is awaited, display after the refusal]
  const REFUSALS_DURING_A_RUN = [
    [
      "nothing",
      async () => {},
      { chip: "Stato: Idle", cancel: false, label: "20%", time: "0:02", speed: "1x" },
    ],
    [
      "newer progress of the job",
      () => driver.emit("conversion://progress", { percent: 35, out_time_seconds: 4, speed: "1.2x" }),
      { chip: "Stato: Idle", cancel: false, label: "35%", time: "0:04", speed: "1.2x" },
    ],
    [
      "the job's end",
      () => driver.emit("conversion://done", "Conversione completata"),
      { chip: "Stato: Convertito", cancel: true, label: "100%", time: "0:02", speed: "1x" },
    ],
  ];
  for (const [name, meanwhile, expected] of REFUSALS_DURING_A_RUN) {
    it(`leaves a running job's display to the job after a refused start, with ${name} meanwhile`, async () => {
      await pickFiles();
      await startAndGetRequest();
      await driver.emit("conversion://progress", { percent: 20, out_time_seconds: 2, speed: "1x" });
      await driver.chooseInput("/media/other.mp4", PROBE);
      await driver.emit("conversion://progress", { percent: 20, out_time_seconds: 2, speed: "1x" });
      await driver.script("start_conversion", [{ deferred: true }]);
      await startAndGetRequest();
      assert.equal((await display()).chip, "Stato: In corso");
      await meanwhile();
      await driver.settle("start_conversion", 0, { error: "Conversione già in corso" });
      await driver.settleFrame();
      const shown = await display();
      assert.deepEqual({ chip: shown.chip, cancel: shown.cancel, label: shown.label, time: shown.time, speed: shown.speed }, expected);
      // The done event shows the last time and speed of the job, not the refused start's.
      if (expected.chip === "Stato: Idle") {
        await driver.emit("conversion://done", "Conversione completata");
        const end = await display();
        assert.deepEqual([end.label, end.time, end.speed, end.cancel], ["100%", expected.time, expected.speed, true]);
      }
    });
  }

  it("keeps log text as text and empties it with Pulisci", async () => {
    const markup = '<b>bold</b><img src="x" onerror="window.__owned = true">';
    await driver.emit("conversion://log", markup);
    await driver.emit("shell://drag-drop", { paths: [`/media/<i>${markup}</i>.mp4`] });
    await driver.settleFrame();
    const log = await driver.page.evaluate(() => ({
      children: document.getElementById("log-shell").children.length,
      owned: window.__owned === true,
    }));
    assert.deepEqual(log, { children: 0, owned: false });
    assert.deepEqual((await driver.logLines()).slice(0, 2), [markup, `[ui] File selezionato: /media/<i>${markup}</i>.mp4`]);

    await driver.openPanel("log-collapse");
    // The block scrolls to its end as lines arrive.
    for (let i = 0; i < 40; i += 1) await driver.emit("conversion://log", `riga ${i}`);
    const scroll = await driver.page.$eval("#log-shell", (el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    assert.ok(scroll <= 1, `scrolled to the end (${scroll} px left)`);

    await driver.page.click("#btn-clear-log");
    assert.equal(await driver.text("#log-shell"), "");
    await driver.emit("conversion://log", "dopo");
    assert.deepEqual(await driver.logLines(), ["dopo"]);
  });
});
