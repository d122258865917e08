// The status line and the rules around it: refusals and results said where they are seen,
// a chosen pair the container cannot take said with what would work (every choice offered),
// the hardware methods this machine cannot run told beside the choice, the question before replacing a file,
// cancelling by job id with a run that reads "Annullato", and the trim by keyboard and typed
// times.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

// The engine's container tables as container_rules answers them (the rows these tests use).
const RULES = {
  video: [
    { value: "h264", label: "H.264", refused: { webm: "Il contenitore WEBM non supporta il video H.264" } },
    { value: "hevc", label: "H.265 / HEVC", refused: { webm: "Il contenitore WEBM non supporta il video H.265 / HEVC" } },
    { value: "vp9", label: "VP9", refused: { mov: "Il contenitore MOV non supporta il video VP9" } },
    { value: "av1", label: "AV1", refused: { mov: "Il contenitore MOV non supporta il video AV1" } },
  ],
  audio: [
    { value: "aac", label: "AAC", refused: { webm: "Il contenitore WEBM non supporta l'audio AAC" } },
    { value: "opus", label: "Opus", refused: { mov: "Il contenitore MOV non supporta l'audio Opus" } },
    { value: "mp3", label: "MP3", refused: { webm: "Il contenitore WEBM non supporta l'audio MP3" } },
  ],
  copy: [
    { codec: "aac", refused: { webm: "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare" } },
    { codec: "opus", refused: { mov: "Il contenitore MOV non può copiare l'audio opus di questo file: scegli un audio da ricodificare" } },
  ],
};

describe("status line and honest choices", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const load = async (config = {}) => {
    await driver.load({
      ...config,
      defaults: { probe_media: PROBE, container_rules: { value: RULES }, source_audio: { value: { audio: "present", codec: "aac" } }, ...(config.defaults ?? {}) },
    });
    await driver.waitForInvocations("hardware_methods", 1);
    await driver.settleFrame();
  };

  const status = () =>
    driver.page.evaluate(() => {
      const m = document.getElementById("status-message");
      return { text: m.textContent, kind: m.dataset.kind ?? null };
    });

  const pickFiles = async (input = "/media/in.mp4", output = "/out/result.mkv") => {
    await driver.chooseInput(input, PROBE);
    await driver.waitForInvocations("source_audio", 1);
    await driver.settleFrame();
    if (output) {
      await driver.script("dialog.save", [{ value: output }]);
      await driver.page.click("#btn-output");
      await driver.page.waitForFunction((o) => document.getElementById("output-path").value === o, output);
    }
  };

  const options = (id) =>
    driver.page.evaluate((i) => [...document.getElementById(i).options].map((o) => [o.value, o.disabled, o.title]), id);

  describe("the line itself", () => {
    beforeEach(() => load());

    // [viewport]
    for (const viewport of [{ width: 1100, height: 850 }, { width: 800, height: 600 }]) {
      it(`stays in view at ${viewport.width} x ${viewport.height}, the page scrolled or not`, async () => {
        await driver.page.setViewportSize(viewport);
        for (const id of ["advanced-collapse", "trim-collapse", "queue-collapse", "log-collapse"]) await driver.openPanel(id);
        const seen = await driver.page.evaluate(() => {
          const inView = () => {
            const r = document.getElementById("status-line").getBoundingClientRect();
            return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
          };
          window.scrollTo({ top: 0, behavior: "instant" });
          const top = inView();
          window.scrollTo({ top: document.body.scrollHeight, behavior: "instant" });
          // Nothing of the page hides behind it at the end.
          const last = document.querySelector("main").getBoundingClientRect().bottom;
          const line = document.getElementById("status-line").getBoundingClientRect().top;
          return [top, inView(), last <= line + 1];
        });
        assert.deepEqual(seen, [true, true, true]);
      });
    }

    it("says each refusal of Avvia and Aggiungi alla coda where it is seen, and keeps the log", async () => {
      await driver.page.click("#btn-start");
      assert.deepEqual(await status(), { text: "Seleziona un file di input.", kind: "error" });
      await driver.chooseInput("/media/in.mp4", PROBE);
      // A new input is a new action: the failure goes.
      assert.deepEqual(await status(), { text: "", kind: null });
      // (The output is read-only and named for the input; emptied here to show the refusal.)
      await driver.page.evaluate(() => (document.getElementById("output-path").value = ""));
      await driver.page.click("#btn-queue-add");
      assert.deepEqual(await status(), { text: "Seleziona un percorso di output.", kind: "error" });
      await driver.script("dialog.save", [{ value: "/media/in.mp4" }]);
      await driver.page.click("#btn-output");
      await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/media/in.mp4");
      await driver.page.click("#btn-queue-add");
      assert.deepEqual(await status(), { text: "L'output coincide con l'input: scegli un altro percorso di output.", kind: "error" });
      await driver.script("start_conversion", [{ error: "Il file di output coincide con il file di input" }]);
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      await driver.settleFrame();
      assert.deepEqual(await status(), { text: "Errore avvio: Il file di output coincide con il file di input", kind: "error" });
      assert.deepEqual((await driver.logLines()).filter((l) => l.startsWith("[ui] ") && !l.includes("probe_media")), [
        "[ui] Seleziona un file di input.",
        "[ui] Seleziona un percorso di output.",
        "[ui] L'output coincide con l'input: scegli un altro percorso di output.",
        "[ui] Avvio conversione: /media/in.mp4",
        "[ui] Errore avvio: Il file di output coincide con il file di input",
      ]);
    });

    it("says in words when a file cannot be read, shows no estimate, and asks before queueing it", async () => {
      await driver.chooseInput("/media/testo.mp4", { value: { duration_seconds: null, size_bytes: 20, bitrate_bps: null } });
      const unreadable = "Il file non sembra un video leggibile: non se ne ricava la durata";
      assert.deepEqual(await status(), { text: unreadable, kind: "warning" });
      assert.equal(await driver.text("#file-summary"), `${unreadable} · 20 B`);
      // The log keeps the probe's own words.
      assert.ok((await driver.logLines()).includes("[ui] probe_media: durata non disponibile (duration_seconds=null)"));
      await driver.openPanel("advanced-collapse");
      await driver.page.fill("#target-size", "25");
      assert.equal(await driver.page.isHidden("#status-estimate"), true);
      await driver.page.fill("#target-size", "");
      await driver.page.click("#btn-queue-add");
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      assert.equal(await driver.text("#confirm-modal-text"), `${unreadable}. Aggiungerlo comunque alla coda?`);
      await driver.page.click("#btn-confirm-cancel");
      await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      await driver.settleFrame();
      assert.deepEqual(await driver.invocations("queue_add"), []);
      assert.deepEqual(await status(), { text: "Non aggiunto alla coda: testo.mp4", kind: "info" });
    });

    it("says before the start when the bitrate would make the output larger than the original", async () => {
      await driver.chooseInput("/media/piccolo.mp4", { value: { duration_seconds: 6, size_bytes: 600000, bitrate_bps: 800000 } });
      await driver.openPanel("advanced-collapse");
      await driver.page.fill("#vbitrate", "2000");
      await driver.settleFrame();
      const said = await status();
      assert.equal(said.kind, "warning");
      assert.match(said.text, /^L'output sarà più grande dell'originale \(≈ [\d.]+ MB contro 586 KB\)$/);
      // A size limit: the field is shown read-only.
      await driver.page.fill("#target-size", "25");
      const look = await driver.page.evaluate(() => {
        const field = document.getElementById("vbitrate");
        return [field.readOnly, getComputedStyle(field).backgroundColor !== getComputedStyle(document.getElementById("target-size")).backgroundColor];
      });
      assert.deepEqual(look, [true, true]);
    });

    it("shows the estimate, and the run with its percent and what the engine fell back to", async () => {
      await pickFiles();
      assert.equal(await driver.text("#status-estimate"), "Stima output: 35.8 MB");
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      await driver.emit("conversion://started", { job_id: 5, input_path: "/media/in.mp4", output_path: "/out/result.mkv", encoder: "libx264", notice: "NVIDIA non disponibile: uso libx264" }, { job_id: 5 });
      assert.deepEqual(await status(), { text: "NVIDIA non disponibile: uso libx264", kind: "warning" });
      await driver.emit("conversion://progress", { percent: 25, out_time_seconds: 25, speed: "1x" }, { job_id: 5 });
      assert.match(await driver.text("#status-run"), /^in\.mp4 · 25%/);
      await driver.emit("conversion://done", "Conversione completata", { job_id: 5 });
      assert.equal(await driver.page.$eval("#status-run", (el) => el.hidden), true);
      assert.deepEqual(await status(), { text: "Conversione completata: result.mkv", kind: "success" });
      // "Apri cartella" asks the native side to show the output's folder.
      await driver.page.click("#status-action");
      await driver.waitForInvocations("open_output_folder", 1);
      assert.deepEqual((await driver.invocations("open_output_folder"))[0].args, { path: "/out/result.mkv" });
    });

    it("reckons the time left from the pace so far", async () => {
      const left = await driver.page.evaluate(async () => {
        const m = await import("/controller/status-line.js");
        return [m.estimateTimeLeft(50, 60000), m.estimateTimeLeft(0.5, 60000), m.estimateTimeLeft(50, 1000), m.formatTimeLeft(3725), m.formatTimeLeft(65.4)];
      });
      assert.deepEqual(left, [60, null, null, "1:02:05", "1:05"]);
    });
  });

  describe("choices", () => {
    beforeEach(() => load());

    it("keeps every choice offered, says a pair the container cannot take with what would work, and changes nothing", async () => {
      await pickFiles();
      await driver.page.selectOption("#container", "webm");
      await driver.settleFrame();
      // Every option stays enabled; the engine's text is each refused option's tooltip.
      const vcodec = await options("vcodec");
      assert.deepEqual(vcodec.map(([v, off]) => [v, off]), [["h264", false], ["hevc", false], ["vp9", false], ["av1", false]]);
      assert.equal(vcodec[0][2], "Il contenitore WEBM non supporta il video H.264");
      assert.equal(vcodec[2][2], "");
      const acodec = await options("acodec");
      assert.deepEqual(acodec.map(([v, off]) => [v, off]), [["copy", false], ["aac", false], ["opus", false], ["mp3", false]]);
      assert.equal(acodec[3][2], "Il contenitore WEBM non supporta l'audio MP3");
      // The choice stays the user's; the extension follows the container as before.
      assert.deepEqual([await driver.value("#vcodec"), await driver.value("#acodec")], ["h264", "copy"]);
      assert.equal(await driver.value("#output-path"), "/out/result.webm");
      assert.deepEqual(await status(), {
        text: "Il contenitore WEBM non supporta il video H.264: scegli VP9 o AV1. Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare",
        kind: "warning",
      });
      // A working video codec: only the audio is said now.
      await driver.page.selectOption("#vcodec", "vp9");
      assert.deepEqual(await status(), {
        text: "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare",
        kind: "warning",
      });
      await driver.page.selectOption("#acodec", "mp3");
      assert.equal((await status()).text, "Il contenitore WEBM non supporta l'audio MP3: scegli Opus");
      // A working pair takes the refusal back.
      await driver.page.selectOption("#acodec", "opus");
      assert.deepEqual(await status(), { text: "", kind: null });
      // The start sends the pair the form shows, a refused one too: the engine refuses it before encoding.
      await driver.page.selectOption("#vcodec", "hevc");
      assert.equal((await status()).text, "Il contenitore WEBM non supporta il video H.265 / HEVC: scegli VP9 o AV1");
      await driver.script("start_conversion", [{ error: "Il contenitore WEBM non supporta il video H.265 / HEVC" }]);
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      const request = (await driver.invocations("start_conversion"))[0].args.request;
      assert.deepEqual([request.container, request.vcodec, request.acodec], ["webm", "hevc", "opus"]);
      await driver.settleFrame();
      assert.equal((await status()).text, "Errore avvio: Il contenitore WEBM non supporta il video H.265 / HEVC");
    });

    it("says nothing of Copia for an input whose audio the container can copy", async () => {
      await driver.setDefault("source_audio", { value: { audio: "present", codec: "opus" } });
      await pickFiles();
      await driver.page.selectOption("#vcodec", "vp9");
      await driver.page.selectOption("#container", "webm");
      await driver.settleFrame();
      assert.deepEqual((await options("acodec"))[0], ["copy", false, ""]);
      assert.equal(await driver.value("#acodec"), "copy");
      assert.deepEqual(await status(), { text: "", kind: null });
      // Without the engine's tables nothing is said: the engine still refuses.
      await load({ defaults: { container_rules: { value: null } } });
      await driver.page.selectOption("#container", "webm");
      assert.deepEqual((await options("vcodec")).filter(([, off, title]) => off || title), []);
      assert.deepEqual(await status(), { text: "", kind: null });
    });

    it("offers the hardware methods as ffmpeg lists them, and tells the ones this machine cannot run", async () => {
      await load({
        answers: {
          ffmpeg_info: [{ value: { available: true, version: "6.0-test", hwaccels: [], encoders: ["libx264", "libx265", "h264_nvenc", "h264_qsv"] } }],
          settings_load: [{ value: { settings: { hw: "nvenc" }, notice: null, startup: { mode: "last" } } }],
        },
        defaults: {
          hardware_methods: {
            value: {
              nvenc: { usable: false, reason: "Nessun encoder di questo metodo funziona su questa macchina" },
              qsv: { usable: true, reason: null },
              amf: { usable: false, reason: "FFmpeg non include questo metodo" },
            },
          },
        },
      });
      const hw = () => driver.page.evaluate(() => [...document.getElementById("hw").options].map((o) => [o.value, o.disabled, o.textContent, o.title]));
      // Enabled as the encoder list has it (AMF: none listed), labelled as ever; the verdict is the tooltip.
      assert.deepEqual(await hw(), [
        ["auto", false, "Auto", ""],
        ["none", false, "Nessuna", ""],
        ["nvenc", false, "NVIDIA (NVENC)", "Nessun encoder di questo metodo funziona su questa macchina"],
        ["qsv", false, "Intel (Quick Sync)", ""],
        ["amf", true, "AMD (AMF)", "FFmpeg non include questo metodo"],
      ]);
      // The remembered choice stays; the status line says what the start will use.
      assert.equal(await driver.value("#hw"), "nvenc");
      assert.deepEqual(await status(), { text: "NVIDIA (NVENC) non funziona su questo computer: verrà usato libx264", kind: "warning" });
      await driver.page.selectOption("#vcodec", "hevc");
      assert.equal((await status()).text, "NVIDIA (NVENC) non funziona su questo computer: verrà usato libx265");
      // A method that works takes it back; choosing the failing one again says it again.
      await driver.page.selectOption("#hw", "qsv");
      assert.deepEqual(await status(), { text: "", kind: null });
      await driver.page.selectOption("#hw", "nvenc");
      assert.equal((await status()).text, "NVIDIA (NVENC) non funziona su questo computer: verrà usato libx265");
      assert.ok((await driver.logLines()).includes("[ui] NVIDIA (NVENC) non funziona su questo computer: verrà usato libx265"));
    });
  });

  describe("replacing a file", () => {
    beforeEach(() => load());

    const answerQuestion = async (button) => {
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      const question = await driver.text("#confirm-modal-text");
      await driver.page.click(button);
      await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      return question;
    };

    it("asks before Avvia writes over an existing file, and starts nothing on Annulla", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.setDefault("output_exists", { value: true });
      await driver.page.click("#btn-start");
      assert.equal(await answerQuestion("#btn-confirm-cancel"), "Il file in_MavrixConverted.mp4 esiste già. Sostituirlo?");
      await driver.settleFrame();
      assert.deepEqual(await driver.invocations("start_conversion"), []);
      assert.deepEqual((await driver.invocations("output_exists")).map((c) => c.args), [{ path: "/media/in_MavrixConverted.mp4" }]);
      assert.equal(await driver.text("#chip-state"), "Stato: Idle");
      assert.equal((await status()).text, "Conversione non avviata: /media/in_MavrixConverted.mp4 resta com'è.");

      await driver.page.click("#btn-start");
      await answerQuestion("#btn-confirm-ok");
      await driver.waitForInvocations("start_conversion", 1);
    });

    it("offers Annulla by default: Enter keeps the file, and the focus goes back to what asked", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.setDefault("output_exists", { value: true });
      await driver.page.focus("#btn-start");
      await driver.page.keyboard.press("Enter");
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      await driver.page.waitForFunction(() => document.activeElement?.id === "btn-confirm-cancel");
      await driver.page.keyboard.press("Enter");
      await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      await driver.page.waitForFunction(() => document.activeElement?.id === "btn-start");
      assert.deepEqual(await driver.invocations("start_conversion"), []);
      assert.equal((await status()).text, "Conversione non avviata: /media/in_MavrixConverted.mp4 resta com'è.");
    });

    it("closes the question answered while it is still opening", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.setDefault("output_exists", { value: true });
      // Pressed as soon as the dialog starts to open, before its opening has ended.
      const answerEarly = async (button) => {
        await driver.page.click("#btn-start");
        await driver.page.waitForFunction(() => document.getElementById("confirm-modal").classList.contains("show"));
        await driver.page.evaluate((id) => document.querySelector(id).click(), button);
        await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      };
      await answerEarly("#btn-confirm-cancel");
      assert.equal((await status()).text, "Conversione non avviata: /media/in_MavrixConverted.mp4 resta com'è.");
      await answerEarly("#btn-confirm-ok");
      await driver.waitForInvocations("start_conversion", 1);
    });

    it("asks before Aggiungi alla coda too", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.setDefault("output_exists", { value: true });
      await driver.page.click("#btn-queue-add");
      await answerQuestion("#btn-confirm-cancel");
      await driver.settleFrame();
      assert.deepEqual(await driver.invocations("queue_add"), []);
      await driver.page.click("#btn-queue-add");
      await answerQuestion("#btn-confirm-ok");
      await driver.waitForInvocations("queue_add", 1);
    });

    it("does not ask again for the path the save dialog confirmed, but does once the name changes", async () => {
      await pickFiles("/media/in.mp4", "/out/scelto.mp4");
      await driver.setDefault("output_exists", { value: true });
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      assert.deepEqual(await driver.invocations("output_exists"), []);
      await driver.emit("conversion://done", "Conversione completata");
      // A new container renames the output: that file was not confirmed.
      await driver.page.selectOption("#container", "mkv");
      await driver.page.click("#btn-start");
      assert.equal(await answerQuestion("#btn-confirm-cancel"), "Il file scelto.mkv esiste già. Sostituirlo?");
    });
  });

  describe("runs", () => {
    beforeEach(() => load());

    const display = () =>
      driver.page.evaluate(() => ({
        chip: document.getElementById("chip-state").textContent,
        state: document.getElementById("progress-state").textContent,
        cancel: document.getElementById("btn-cancel").disabled,
        label: document.getElementById("progress-label").textContent,
        width: document.getElementById("progress-bar").style.width,
      }));

    it("cancels the form's job by its id; the run ends idle, its bar dark where it stopped, and reads Annullato", async () => {
      await pickFiles();
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      await driver.emit("conversion://started", { job_id: 12 }, { job_id: 12 });
      await driver.emit("conversion://progress", { percent: 6, out_time_seconds: 6, speed: "1x" }, { job_id: 12 });
      await driver.page.click("#btn-cancel");
      await driver.waitForInvocations("cancel_conversion", 1);
      assert.deepEqual((await driver.invocations("cancel_conversion"))[0].args, { job_id: 12 });
      await driver.emit("conversion://error", "ffmpeg non più disponibile (probabile annullamento)", { job_id: 12, cancelled: true });
      assert.deepEqual(await display(), { chip: "Stato: Idle", state: "Annullato", cancel: true, label: "6%", width: "6%" });
      assert.deepEqual(
        await driver.page.evaluate(() => [
          document.getElementById("progress-bar").className.includes("bg-dark"),
          document.getElementById("btn-start").textContent.trim(),
        ]),
        [true, "Avvia"],
      );
      assert.deepEqual(await status(), { text: "Annullato: in.mp4", kind: "info" });
      // A new start clears it.
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 2);
      assert.equal((await display()).state, "");
    });

    it("ends a cancelled run on Annullato, in whichever order the cancel's answer and the end arrive", async () => {
      await pickFiles();
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      await driver.emit("conversion://started", { job_id: 4 }, { job_id: 4 });
      // The end first, the answer to "Annulla" after it.
      await driver.script("cancel_conversion", [{ deferred: true }]);
      await driver.page.click("#btn-cancel");
      await driver.waitForPending("cancel_conversion", 1);
      await driver.emit("conversion://error", "ffmpeg non più disponibile (probabile annullamento)", { job_id: 4, cancelled: true });
      await driver.settle("cancel_conversion", 0, { value: { job_id: 4, cancelled: true } });
      await driver.settleFrame();
      assert.deepEqual(await status(), { text: "Annullato: in.mp4", kind: "info" });

      // The answer first; a pass that ends with a text of its own is still a cancel.
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 2);
      await driver.emit("conversion://started", { job_id: 5 }, { job_id: 5 });
      await driver.page.click("#btn-cancel");
      await driver.page.waitForFunction(() => document.getElementById("status-message").textContent === "Annullamento richiesto…");
      await driver.emit("conversion://error", "ffmpeg terminato con codice: exit status: 255", { job_id: 5 });
      assert.deepEqual(await status(), { text: "Annullato: in.mp4", kind: "info" });
    });

    it("reads a cancel from the event's cancelled field, not from its text", async () => {
      // Cancelled from elsewhere (mavrix-cli, a quit): the page never asked, the event says so.
      await pickFiles();
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      await driver.emit("conversion://started", { job_id: 8 }, { job_id: 8 });
      await driver.emit("conversion://error", "ffmpeg terminato dal segnale 15", { job_id: 8, cancelled: true });
      assert.deepEqual(await status(), { text: "Annullato: in.mp4", kind: "info" });
      assert.equal((await display()).state, "Annullato");

      // The cancel's usual text without the field is an error like any other.
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 2);
      await driver.emit("conversion://started", { job_id: 9 }, { job_id: 9 });
      await driver.emit("conversion://error", "ffmpeg non più disponibile (probabile annullamento)", { job_id: 9 });
      assert.deepEqual(await status(), {
        text: "in.mp4: ffmpeg non più disponibile (probabile annullamento)",
        kind: "error",
      });
      assert.equal((await display()).state, "");
    });

    it("says so when the job had already ended", async () => {
      await pickFiles();
      await driver.page.click("#btn-start");
      await driver.emit("conversion://started", { job_id: 3 }, { job_id: 3 });
      await driver.script("cancel_conversion", [{ value: { job_id: 3, cancelled: false } }]);
      await driver.page.click("#btn-cancel");
      await driver.waitForInvocations("cancel_conversion", 1);
      await driver.settleFrame();
      assert.deepEqual(await status(), { text: "La conversione era già terminata: niente da annullare.", kind: "info" });
    });

    it("keeps another job's and the queue's events off the form's run display", async () => {
      await pickFiles();
      await driver.page.click("#btn-start");
      await driver.emit("conversion://started", { job_id: 20 }, { job_id: 20 });
      await driver.emit("conversion://progress", { percent: 40, out_time_seconds: 4, speed: "1x" }, { job_id: 20 });
      await driver.emit("conversion://progress", { percent: 90, out_time_seconds: 9, speed: "1x" }, { job_id: 21, queue_item: "q1" });
      await driver.emit("conversion://done", "Conversione completata", { job_id: 21, queue_item: "q1" });
      assert.deepEqual(await display(), { chip: "Stato: In corso", state: "", cancel: false, label: "40%", width: "40%" });
      // An event of a job that is not the form's (an older one) leaves it too.
      await driver.emit("conversion://error", "vecchio", { job_id: 19 });
      assert.equal((await display()).chip, "Stato: In corso");
      await driver.emit("conversion://done", "Conversione completata", { job_id: 20 });
      assert.equal((await display()).chip, "Stato: Convertito");
    });
  });

  describe("trim by keyboard and typed times", () => {
    beforeEach(() => load());

    const trim = () =>
      driver.page.evaluate(() => ({
        start: document.getElementById("trim-start").value,
        end: document.getElementById("trim-end").value,
        labels: [document.getElementById("trim-start-label").textContent, document.getElementById("trim-end-label").textContent],
      }));

    it("reads and writes times as m:ss.d and h:mm:ss.d", async () => {
      const parsed = await driver.page.evaluate(async () => {
        const m = await import("/controller/trim/trim-keys.js");
        return [
          ["1:05.3", "0:05", "1:02:05.5", "42.5", "0:7", "1:60", "1:60:00", "abc", "", "-1", "1:05,5"].map(m.parseTrimTime),
          [65.34, 3725, 0, 59.96].map(m.formatTrimTime),
        ];
      });
      assert.deepEqual(parsed, [
        [65.3, 5, 3725.5, 42.5, 7, null, null, null, null, null, 65.5],
        ["1:05.3", "1:02:05.0", "0:00.0", "1:00.0"],
      ]);
    });

    it("is announced disabled (drawn whole) while the trim is off, and moves the focused handle by keyboard when on", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.openPanel("trim-collapse");
      const look = () => driver.page.evaluate(() => [
        getComputedStyle(document.getElementById("trim-handle-start")).opacity,
        document.getElementById("trim-handle-start").getAttribute("aria-disabled"),
        document.getElementById("trim-start-label").getAttribute("contenteditable"),
      ]);
      // Only a disabled editor dims the handles.
      assert.deepEqual(await look(), ["1", "true", null]);
      await driver.page.focus("#trim-handle-start");
      await driver.page.keyboard.press("ArrowRight");
      assert.equal((await trim()).start, "0", "no key moves a handle while the trim is off");

      await driver.page.check("#trim-enable");
      assert.deepEqual(await look(), ["1", "false", "true"]);
      await driver.page.focus("#trim-handle-start");
      for (const key of ["ArrowRight", "ArrowRight", "ArrowUp"]) await driver.page.keyboard.press(key);
      assert.equal((await trim()).start, "0.3");
      await driver.page.keyboard.press("Shift+ArrowRight");
      assert.equal((await trim()).start, "1.3");
      await driver.page.keyboard.press("ArrowLeft");
      assert.equal((await trim()).start, "1.2");
      await driver.page.keyboard.press("Home");
      assert.deepEqual(await trim(), { start: "0", end: "100", labels: ["0:00", "1:40"] });
      await driver.page.keyboard.press("End");
      // As a drag: the start stops on the end.
      assert.deepEqual(await trim(), { start: "100", end: "100", labels: ["1:40", "1:40"] });
      await driver.page.keyboard.press("Home");
      await driver.page.focus("#trim-handle-end");
      await driver.page.keyboard.press("Shift+ArrowLeft");
      assert.equal((await trim()).end, "99");
      // The estimate follows, as for a drag.
      await driver.openPanel("advanced-collapse");
      assert.equal(await driver.text("#est-size"), "35.4 MB");
    });

    it("takes a typed start or end within the drag's bounds, and says when a time cannot be read", async () => {
      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.openPanel("trim-collapse");
      await driver.page.check("#trim-enable");
      const type = async (id, text) => {
        await driver.page.click(`#${id}`);
        await driver.page.keyboard.press("Control+A");
        await driver.page.keyboard.type(text);
        await driver.page.keyboard.press("Enter");
        await driver.settleFrame();
      };
      await type("trim-start-label", "0:12.5");
      assert.deepEqual(await trim(), { start: "12.5", end: "100", labels: ["0:12", "1:40"] });
      await type("trim-end-label", "1:02:00");
      assert.equal((await trim()).end, "100", "past the end: the end of the file");
      await type("trim-end-label", "0:30");
      await type("trim-start-label", "0:45");
      assert.deepEqual((await trim()), { start: "30", end: "30", labels: ["0:30", "0:30"] }, "the start stops on the end");
      await type("trim-start-label", "mezzo minuto");
      assert.equal((await trim()).start, "30");
      assert.deepEqual(await status(), { text: "Tempo non valido: scrivi m:ss.d o h:mm:ss.d", kind: "warning" });
      // Escape gives the edit up.
      await driver.page.click("#trim-end-label");
      await driver.page.keyboard.type("0:01");
      await driver.page.keyboard.press("Escape");
      await driver.settleFrame();
      assert.deepEqual(await trim(), { start: "30", end: "30", labels: ["0:30", "0:30"] });

      await driver.script("dialog.save", [{ value: "/out/t.mp4" }]);
      await driver.page.click("#btn-output");
      await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/t.mp4");
      await type("trim-start-label", "0:10");
      await driver.page.click("#btn-start");
      await driver.waitForInvocations("start_conversion", 1);
      const request = (await driver.invocations("start_conversion"))[0].args.request;
      assert.deepEqual([request.trim_start_seconds, request.trim_end_seconds], [10, 30]);
    });
  });
});
