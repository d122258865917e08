// The queue in the page: adding the form or several files, the "Coda" card with its states and
// buttons (the exact commands sent), and a run followed through the queue's and the
// conversion's events.

import { describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";
import { FORM_REQUEST, queueItem } from "../support/page_requests.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

const item = (id, state, request = {}, error = null) => queueItem(id, state, { request, error });

describe("the queue", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  // Loads the page and waits for the whole start-up, the queue and the presets included.
  const load = async (config = {}) => {
    await driver.load({ defaults: { probe_media: PROBE }, ...config });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
  };

  const pickFiles = async (input = "/media/in.mp4", output = "/out/result.mkv") => {
    await driver.chooseInput(input, PROBE);
    await driver.script("dialog.save", [{ value: output }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction((o) => document.getElementById("output-path").value === o, output);
  };

  const clickAndWait = async (selector, command) => {
    const before = (await driver.invocations(command)).length;
    await driver.page.click(selector);
    await driver.waitForInvocations(command, before + 1);
    await driver.settleFrame();
    return (await driver.invocations(command)).at(-1).args;
  };

  const changed = async (items) => {
    await driver.emit("queue://changed", { items });
    await driver.settleFrame();
  };

  const rows = () =>
    driver.page.$$eval("#queue-list > li", (lis) =>
      lis.map((li) => ({
        id: li.dataset.id,
        name: li.querySelector(".queue-item-name").textContent,
        summary: li.querySelector(".queue-item-summary").textContent,
        state: li.querySelector(".queue-item-state").textContent,
        title: li.getAttribute("title"),
        buttons: [...li.querySelectorAll("button")].map((b) => [b.dataset.action, b.getAttribute("aria-label"), b.disabled, b.querySelector("i.bi") !== null]),
      })),
    );

  const cardButtons = () =>
    driver.page.evaluate(() =>
      ["btn-queue-start", "btn-queue-stop", "btn-queue-clear-done"].map((id) => [document.getElementById(id).textContent.trim(), document.getElementById(id).disabled]),
    );

  const display = () =>
    driver.page.evaluate(() => ({
      chip: document.getElementById("chip-state").textContent,
      cancel: document.getElementById("btn-cancel").disabled,
      label: document.getElementById("progress-label").textContent,
    }));

  describe("adding", () => {
    beforeEach(() => load());

    it("adds the form as one item, exactly the request a start sends, trim included", async () => {
      await pickFiles();
      await driver.openPanel("advanced-collapse");
      await driver.openPanel("trim-collapse");
      await driver.page.selectOption("#vcodec", "vp9");
      await driver.page.selectOption("#acodec", "opus");
      await driver.page.fill("#abitrate", "128");
      await driver.page.check("#trim-enable");
      await driver.callModule("setTrimValues", 5, 15.5);
      const linesBefore = await driver.logLines();

      const added = await clickAndWait("#btn-queue-add", "queue_add");
      const expected = { ...FORM_REQUEST, vcodec: "vp9", acodec: "opus", audio_bitrate_kbps: 128, trim_start_seconds: 5, trim_end_seconds: 15.5 };
      assert.deepEqual(added, { requests: [expected] });
      assert.deepEqual(await driver.logLines(), linesBefore, "an accepted add writes no line");
      // Adding is no start: nothing else is sent, the settings are not remembered.
      assert.deepEqual((await driver.invocations("start_conversion")).length, 0);
      assert.deepEqual((await driver.invocations("settings_save")).length, 0);

      const started = await clickAndWait("#btn-start", "start_conversion");
      assert.deepEqual(started.request, expected);
    });

    // [name, form and queue before the press, log line]
    const REFUSALS = [
      ["no input", async () => {}, "[ui] Seleziona un file di input."],
      [
        "no output",
        async () => {
          await pickFiles();
          await driver.page.evaluate(() => {
            document.getElementById("output-path").value = " ";
          });
        },
        "[ui] Seleziona un percorso di output.",
      ],
      [
        "the output names the input",
        async () => {
          await pickFiles();
          await driver.page.evaluate(() => {
            document.getElementById("output-path").value = " /media/in.mp4 ";
          });
        },
        "[ui] L'output coincide con l'input: scegli un altro percorso di output.",
      ],
      [
        "the output of a waiting item",
        async () => {
          await pickFiles();
          await changed([item("a", "done"), item("b", "waiting", { output_path: "/out/result.mkv" })]);
        },
        "[ui] Un altro elemento della coda scrive già in /out/result.mkv: scegli un altro percorso di output.",
      ],
      [
        "the output of the running item",
        async () => {
          await pickFiles();
          await changed([item("b", "running", { output_path: "/out/result.mkv" })]);
        },
        "[ui] Un altro elemento della coda scrive già in /out/result.mkv: scegli un altro percorso di output.",
      ],
    ];
    for (const [name, setup, line] of REFUSALS) {
      it(`refuses to add with ${name}`, async () => {
        await setup();
        await driver.page.click("#btn-queue-add");
        await driver.settleFrame();
        assert.equal((await driver.logLines()).at(-1), line);
        assert.deepEqual(await driver.invocations("queue_add"), []);
      });
    }

    it("adds an output that only ended items wrote, and logs a refusal of the native side", async () => {
      await pickFiles();
      await changed(["done", "error", "cancelled", "interrupted"].map((s) => item(s, s, { output_path: "/out/result.mkv" })));
      await driver.script("queue_add", [{ error: "Coda non disponibile" }]);
      const added = await clickAndWait("#btn-queue-add", "queue_add");
      assert.equal(added.requests[0].output_path, "/out/result.mkv");
      assert.equal((await driver.logLines()).at(-1), "[ui] Errore coda: Coda non disponibile");
    });

    it("queues every file chosen at once with the form's settings and no trim, and loads the first", async () => {
      // A trimmed first file and changed settings, then three files from the dialog.
      await pickFiles("/media/first.mp4", "/out/mine.mkv");
      await driver.openPanel("advanced-collapse");
      await driver.openPanel("trim-collapse");
      await driver.page.selectOption("#container", "mkv");
      await driver.page.selectOption("#vcodec", "hevc");
      await driver.page.selectOption("#rcmode", "cbr");
      await driver.page.check("#trim-enable");
      await driver.callModule("setTrimValues", 10, 20);
      await driver.page.evaluate(() => {
        document.getElementById("output-path").value = "";
      });
      const linesBefore = await driver.logLines();

      await driver.script("dialog.open", [{ value: ["/m/a.mp4", "/m/b file.mov", "/m/c"] }]);
      await driver.script("probe_media", [PROBE]);
      await driver.page.click("#btn-input");
      await driver.waitForInvocations("probe_media", 2);
      await driver.settleFrame();

      const settings = { ...FORM_REQUEST, container: "mkv", vcodec: "hevc", rate_control: "cbr" };
      const [added] = await driver.invocations("queue_add");
      assert.deepEqual(added.args, {
        requests: [
          { ...settings, input_path: "/m/a.mp4", output_path: "/m/a_MavrixConverted.mkv" },
          { ...settings, input_path: "/m/b file.mov", output_path: "/m/b file_MavrixConverted.mkv" },
          { ...settings, input_path: "/m/c", output_path: "/m/c_MavrixConverted.mkv" },
        ],
        uniqueOutputs: true,
      });
      // The first one is loaded exactly as one chosen file is.
      assert.deepEqual((await driver.invocations("probe_media")).map((c) => c.args.inputPath), ["/media/first.mp4", "/m/a.mp4"]);
      assert.equal(await driver.value("#input-path"), "/m/a.mp4");
      assert.equal(await driver.value("#output-path"), "/m/a_MavrixConverted.mkv");
      assert.deepEqual((await driver.logLines()).slice(linesBefore.length), ["[ui] probe_media: durata=1:40 size=- bitrate=3000 kb/s"]);
    });

    it("handles one file answered as a list exactly as one file", async () => {
      await driver.chooseInput(["/m/only.mp4"], PROBE);
      assert.equal(await driver.value("#input-path"), "/m/only.mp4");
      assert.equal(await driver.value("#output-path"), "/m/only_MavrixConverted.mp4");
      assert.deepEqual(await driver.invocations("queue_add"), []);
      assert.deepEqual(await driver.logLines(), ["[ui] probe_media: durata=1:40 size=- bitrate=3000 kb/s"]);
    });

    it("queues every usable file of a drop and loads the first, by each drop route", async () => {
      // [route, deliver, paths queued]
      const routes = [
        ["drag-drop", () => driver.emit("shell://drag-drop", { paths: ["/d/one.mp4", 7, "/d/two.mkv"], position: { x: 1, y: 1 } }), ["/d/one.mp4", "/d/two.mkv"]],
        ["file-drop", () => driver.emit("shell://file-drop", ["/d/three.mp4", "", "/d/four.mp4", "/d/five.mp4"]), ["/d/three.mp4", "/d/four.mp4", "/d/five.mp4"]],
        [
          "page drop",
          () =>
            driver.page.evaluate(() => {
              const event = new Event("drop", { bubbles: true, cancelable: true });
              Object.defineProperty(event, "dataTransfer", { value: { files: [{ path: "/d/six.webm" }, { name: "no path" }, { path: "/d/seven.webm" }] } });
              document.body.dispatchEvent(event);
            }),
          ["/d/six.webm", "/d/seven.webm"],
        ],
        ["a drop of one", () => driver.emit("shell://drag-drop", { paths: ["/d/eight.mp4"] }), null],
      ];
      for (const [route, deliver, queued] of routes) {
        const addsBefore = (await driver.invocations("queue_add")).length;
        await deliver();
        await driver.settleFrame();
        const adds = await driver.invocations("queue_add");
        if (queued) {
          assert.equal(adds.length, addsBefore + 1, route);
          const { requests, uniqueOutputs } = adds.at(-1).args;
          assert.equal(uniqueOutputs, true, route);
          assert.deepEqual(requests.map((r) => [r.input_path, r.output_path]), queued.map((p) => [p, p.replace(/\.\w+$/, "_MavrixConverted.mp4")]), route);
        } else {
          assert.equal(adds.length, addsBefore, route);
        }
        const first = queued?.[0] ?? "/d/eight.mp4";
        assert.equal(await driver.value("#input-path"), first, route);
        assert.equal((await driver.logLines()).filter((l) => l.startsWith("[ui] File selezionato: ")).at(-1), `[ui] File selezionato: ${first}`);
      }
    });
  });

  describe("the card", () => {
    beforeEach(() => load());

    it("starts closed and empty, and opens when items arrive", async () => {
      const closed = await driver.page.evaluate(() => ({
        open: document.getElementById("queue-collapse").classList.contains("show"),
        empty: !document.getElementById("queue-empty").hidden,
        count: document.getElementById("queue-count").textContent,
      }));
      assert.deepEqual(closed, { open: false, empty: true, count: "" });
      assert.deepEqual(await cardButtons(), [["Avvia coda", true], ["Ferma dopo questo", true], ["Rimuovi completati", true]]);

      await changed([item("a", "waiting")]);
      const opened = await driver.page.evaluate(() => ({
        open: document.getElementById("queue-collapse").classList.contains("show"),
        expanded: document.querySelector('[data-bs-target="#queue-collapse"]').getAttribute("aria-expanded"),
        empty: !document.getElementById("queue-empty").hidden,
        count: document.getElementById("queue-count").textContent,
      }));
      assert.deepEqual(opened, { open: true, expanded: "true", empty: false, count: "(1)" });
      // The toggle still closes it, as the other panels.
      await driver.page.click('[data-bs-target="#queue-collapse"]');
      await driver.page.waitForSelector("#queue-collapse:not(.show)", { state: "attached" });
    });

    it("shows each item's name, settings and state, with the buttons it allows", async () => {
      await changed([
        item("uno", "waiting"),
        item("due", "running", { container: "mkv", vcodec: "hevc", video_bitrate_kbps: 4000, acodec: "aac", audio_bitrate_kbps: 192, pass_count: 2, trim_start_seconds: 5, trim_end_seconds: 75.5 }),
        item("tre", "done", { container: "webm", vcodec: "vp9", video_bitrate_kbps: null, acodec: "opus", output_path: "/out/tre (2).webm" }),
        item("quattro", "error", { vcodec: "av1", acodec: "mp3", trim_start_seconds: 12, trim_end_seconds: null }, "Conversione fallita (exit status: 1)"),
        item("cinque", "cancelled", {}, "ffmpeg non più disponibile (probabile annullamento)"),
        item("sei", "interrupted", { input_path: '/media/<img src="x" onerror="window.__owned = true">.mp4' }),
      ]);
      const shown = await rows();
      assert.deepEqual(
        shown.map((r) => [r.name, r.summary, r.state, r.title]),
        [
          ["uno.mp4", "MP4 · H.264 2500 kbps · Audio copia · 1 pass → uno.mkv", "In attesa", null],
          ["due.mp4", "MKV · H.265 / HEVC 4000 kbps · Audio AAC 192 kbps · 2 pass · Trim 0:05–1:15 → due.mkv", "In corso", null],
          ["tre.mp4", "WEBM · VP9 · Audio Opus · 1 pass → tre (2).webm", "Convertito", null],
          ["quattro.mp4", "MP4 · AV1 2500 kbps · Audio MP3 · 1 pass · Trim 0:12–fine → quattro.mkv", "Errore", "Conversione fallita (exit status: 1)"],
          ["cinque.mp4", "MP4 · H.264 2500 kbps · Audio copia · 1 pass → cinque.mkv", "Annullato", null],
          ['<img src="x" onerror="window.__owned = true">.mp4', "MP4 · H.264 2500 kbps · Audio copia · 1 pass → sei.mkv", "Interrotto", null],
        ],
      );
      const actions = (row) => row.buttons.map(([action, , disabled]) => `${action}${disabled ? "-" : ""}`).join(" ");
      assert.deepEqual(shown.map(actions), [
        "up- down remove",
        "cancel up down remove-",
        "retry up down remove",
        "retry up down remove",
        "retry up down remove",
        "retry up down- remove",
      ]);
      // Icon buttons with Italian labels; the running row can be cancelled.
      assert.deepEqual(shown[1].buttons[0], ["cancel", "Annulla", false, true]);
      assert.deepEqual(shown[2].buttons.map(([action, label, , icon]) => [action, label, icon]), [
        ["retry", "Riprova", true],
        ["up", "Sposta su", true],
        ["down", "Sposta giù", true],
        ["remove", "Rimuovi", true],
      ]);
      const markup = await driver.page.evaluate(() => [document.querySelectorAll("#queue-list img").length, window.__owned === true]);
      assert.deepEqual(markup, [0, false], "names are text, never markup");
      // An item is running: the run can be stopped, not started again.
      assert.deepEqual(await cardButtons(), [["Avvia coda", true], ["Ferma dopo questo", false], ["Rimuovi completati", false]]);
    });

    it("sends the exact command of each button and logs a refusal", async () => {
      await changed([item("a", "waiting"), item("b", "error", {}, "x"), item("c", "done")]);
      // [selector, command, arguments]
      const PRESSES = [
        ['#queue-list li[data-id="b"] [data-action="up"]', "queue_move", { id: "b", offset: -1 }],
        ['#queue-list li[data-id="a"] [data-action="down"]', "queue_move", { id: "a", offset: 1 }],
        ['#queue-list li[data-id="b"] [data-action="retry"]', "queue_retry", { id: "b" }],
        ['#queue-list li[data-id="c"] [data-action="remove"]', "queue_remove", { id: "c" }],
        ["#btn-queue-clear-done", "queue_remove_done", {}],
      ];
      for (const [selector, command, args] of PRESSES) {
        assert.deepEqual(await clickAndWait(selector, command), args, selector);
      }
      // Nothing changes in the page until the native side reports the change.
      assert.deepEqual((await rows()).map((r) => r.id), ["a", "b", "c"]);
      assert.deepEqual(await driver.logLines(), []);

      await driver.script("queue_remove", [{ error: "Elemento della coda non trovato" }]);
      await clickAndWait('#queue-list li[data-id="a"] [data-action="remove"]', "queue_remove");
      assert.deepEqual(await driver.logLines(), ["[ui] Errore coda: Elemento della coda non trovato"]);
    });

    it("keeps the keyboard on a row's button across the redraw", async () => {
      await changed([item("a", "waiting"), item("b", "waiting"), item("c", "waiting")]);
      await driver.page.focus('#queue-list li[data-id="c"] [data-action="up"]');
      await driver.page.keyboard.press("Enter");
      await driver.waitForInvocations("queue_move", 1);
      await changed([item("a", "waiting"), item("c", "waiting"), item("b", "waiting")]);
      const focused = await driver.page.evaluate(() => [document.activeElement.closest("li")?.dataset.id, document.activeElement.dataset.action]);
      assert.deepEqual(focused, ["c", "up"]);
    });
  });

  describe("at start-up", () => {
    it("shows the queue kept from before, opens the card and logs the notice once", async () => {
      const notice = "Coda illeggibile (/home/u/.local/share/mavrix-video-converter/queue.json: non è JSON valido): spostata in /home/u/.local/share/mavrix-video-converter/queue.json.damaged-20260101-120000; si riparte da una coda vuota.";
      await load({ answers: { queue_list: [{ value: { items: [item("a", "interrupted"), item("b", "waiting")], notice } }] } });
      assert.deepEqual((await rows()).map((r) => [r.id, r.state]), [["a", "Interrotto"], ["b", "In attesa"]]);
      assert.equal(await driver.page.$eval("#queue-collapse", (el) => el.classList.contains("show")), true);
      assert.deepEqual(await driver.logLines(), [`[ui] ${notice}`]);
      // An item that was running when the window ended is not followed.
      assert.equal((await display()).chip, "Stato: Idle");
    });

    it("lets a change that arrives first win over an older list", async () => {
      await driver.load({ answers: { queue_list: [{ deferred: true }] }, waitForLater: false });
      await driver.waitForPending("queue_list", 1);
      await changed([item("new", "waiting")]);
      await driver.settle("queue_list", 0, { value: { items: [item("old", "waiting")], notice: null } });
      await driver.settleFrame();
      assert.deepEqual((await rows()).map((r) => r.id), ["new"]);
    });

    it("logs a queue that cannot be read", async () => {
      await load({ answers: { queue_list: [{ error: "Coda non disponibile" }] } });
      assert.deepEqual(await driver.logLines(), ["[ui] queue_list fallito: Coda non disponibile"]);
      assert.deepEqual(await rows(), []);
    });
  });

  describe("running", () => {
    beforeEach(() => load());

    // An item's events as the shell delivers them: its job's id and the item beside the payload.
    const tagged = (id, jobId) => ({ job_id: jobId, queue_item: id });
    const itemEvent = (name, payload, id, jobId) => driver.emit(name, payload, tagged(id, jobId));
    const IDLE_FORM = { chip: "Stato: Idle", cancel: true, label: "0%" };

    it("follows each item on its row, never on the form's run display, and reports the run's end", async () => {
      await changed([item("a", "waiting"), item("b", "waiting")]);
      assert.deepEqual(await clickAndWait("#btn-queue-start", "queue_start"), {});
      assert.deepEqual(await cardButtons(), [["Avvia coda", true], ["Ferma dopo questo", false], ["Rimuovi completati", true]]);

      await changed([item("a", "running"), item("b", "waiting")]);
      await itemEvent("conversion://started", { job_id: 7, input_path: "/media/a.mp4", output_path: "/out/a.mkv" }, "a", 7);
      assert.deepEqual(await display(), IDLE_FORM);
      assert.equal((await driver.logLines()).at(-1), "[ui] Avvio conversione: /media/a.mp4");
      await itemEvent("conversion://progress", { percent: 42.4, out_time_seconds: 4, speed: "2x" }, "a", 7);
      assert.equal((await rows())[0].state, "In corso 42%");
      assert.deepEqual(await display(), IDLE_FORM);
      assert.match(await driver.text("#status-run"), /^a\.mp4 · 42%/);
      // The running row's "Annulla" names the item's job; the form's "Annulla" stays off.
      assert.deepEqual(await clickAndWait('#queue-list li[data-id="a"] [data-action="cancel"]', "cancel_conversion"), { job_id: 7 });

      await itemEvent("conversion://done", "Conversione completata", "a", 7);
      assert.deepEqual(await display(), IDLE_FORM);
      assert.equal(await driver.text("#status-message"), "Conversione completata: a.mkv");
      await changed([item("a", "done"), item("b", "running")]);
      await itemEvent("conversion://started", { job_id: 8 }, "b", 8);
      assert.deepEqual((await rows()).map((r) => r.state), ["Convertito", "In corso"]);
      await itemEvent("conversion://progress", { percent: 12, out_time_seconds: 1, speed: "1x" }, "b", 8);
      await itemEvent("conversion://error", "Conversione fallita (exit status: 1)", "b", 8);
      await changed([item("a", "done"), item("b", "error", {}, "Conversione fallita (exit status: 1)")]);
      assert.deepEqual(await display(), IDLE_FORM);
      assert.equal(await driver.text("#status-message"), "b.mp4: Conversione fallita (exit status: 1)");
      assert.deepEqual((await rows()).map((r) => [r.state, r.title]), [["Convertito", null], ["Errore", "Conversione fallita (exit status: 1)"]]);

      await driver.emit("queue://finished", { converted: 1, failed: 1, cancelled: 0, stopped: false });
      await driver.settleFrame();
      assert.deepEqual((await driver.logLines()).filter((l) => l.startsWith("[ui] ")), [
        "[ui] Avvio conversione: /media/a.mp4",
        "[ui] Annullamento richiesto.",
        "[ui] Avvio conversione: /media/b.mp4",
        "[ui] Coda terminata: 1 convertito, 1 con errore.",
      ]);
      assert.equal(await driver.text("#status-message"), "Coda terminata: 1 convertito, 1 con errore.");
      assert.deepEqual(await cardButtons(), [["Avvia coda", true], ["Ferma dopo questo", true], ["Rimuovi completati", false]]);
    });

    it("says on the card that it stops after the running item, until it does", async () => {
      await changed([item("a", "waiting"), item("b", "waiting")]);
      await clickAndWait("#btn-queue-start", "queue_start");
      await changed([item("a", "running"), item("b", "waiting")]);
      const note = () => driver.page.$eval("#queue-stop-note", (el) => (el.hidden ? null : el.textContent.trim()));
      assert.equal(await note(), null);
      assert.deepEqual(await clickAndWait("#btn-queue-stop", "queue_stop"), {});
      assert.equal((await driver.logLines()).at(-1), "[ui] La coda si ferma dopo l'elemento in corso.");
      assert.equal(await note(), "La coda si ferma dopo l'elemento in corso.");
      assert.deepEqual((await cardButtons())[1], ["Ferma dopo questo", true]);
      await itemEvent("conversion://done", "Conversione completata", "a", 3);
      await changed([item("a", "done"), item("b", "waiting")]);
      assert.equal(await note(), "La coda si ferma dopo l'elemento in corso.");
      await driver.emit("queue://finished", { converted: 1, failed: 0, cancelled: 0, stopped: true });
      await driver.settleFrame();
      assert.equal(await note(), null);
      assert.equal((await driver.logLines()).at(-1), "[ui] Coda fermata: 1 convertito.");
      assert.deepEqual(await cardButtons(), [["Avvia coda", false], ["Ferma dopo questo", true], ["Rimuovi completati", false]]);
      // The item's result is the queue's, not the form's.
      assert.equal((await display()).chip, "Stato: Idle");
    });

    it("runs several at once: each row with its own percent and Annulla, the count sent and remembered", async () => {
      await changed([item("a", "waiting"), item("b", "waiting"), item("c", "waiting")]);
      const jobs = () => driver.page.$eval("#queue-jobs", (el) => [el.value, el.disabled]);
      assert.deepEqual(await jobs(), ["1", false]);
      await driver.page.selectOption("#queue-jobs", "2");
      await driver.waitForInvocations("queue_settings_save", 1);
      assert.deepEqual((await driver.invocations("queue_settings_save")).at(-1).args, { jobs: 2 });
      assert.deepEqual(await clickAndWait("#btn-queue-start", "queue_start"), { jobs: 2 });
      assert.deepEqual(await jobs(), ["2", true]);

      await changed([item("a", "running"), item("b", "running"), item("c", "waiting")]);
      await itemEvent("conversion://started", { job_id: 5 }, "a", 5);
      await itemEvent("conversion://started", { job_id: 6 }, "b", 6);
      await itemEvent("conversion://progress", { percent: 30, out_time_seconds: 3, speed: "1x" }, "a", 5);
      await itemEvent("conversion://progress", { percent: 71, out_time_seconds: 7, speed: "1x" }, "b", 6);
      assert.deepEqual((await rows()).map((r) => r.state), ["In corso 30%", "In corso 71%", "In attesa"]);
      assert.deepEqual(await clickAndWait('#queue-list li[data-id="b"] [data-action="cancel"]', "cancel_conversion"), { job_id: 6 });
      assert.deepEqual(await clickAndWait('#queue-list li[data-id="a"] [data-action="cancel"]', "cancel_conversion"), { job_id: 5 });

      await clickAndWait("#btn-queue-stop", "queue_stop");
      const note = () => driver.page.$eval("#queue-stop-note", (el) => (el.hidden ? null : el.textContent.trim()));
      assert.equal(await note(), "La coda si ferma dopo gli elementi in corso.");
      await changed([item("a", "done"), item("b", "running"), item("c", "waiting")]);
      assert.equal(await note(), "La coda si ferma dopo l'elemento in corso.");
      assert.deepEqual((await rows()).map((r) => r.state), ["Convertito", "In corso 71%", "In attesa"]);
      await driver.emit("queue://finished", { converted: 2, failed: 0, cancelled: 0, stopped: true });
      await changed([item("a", "done"), item("b", "done"), item("c", "waiting")]);
      assert.deepEqual(await jobs(), ["2", false]);
    });

    it("shows an item converted on another host with its host and percent, and reads the list again while workers run", async () => {
      const elsewhere = { ...item("a", "running"), elsewhere: true, host: "nodo-7", percent: 64.2 };
      await load({ answers: { queue_list: [{ value: { items: [elsewhere, item("b", "waiting")], notice: null, revision: 1, workers: true } }] } });
      const [row] = await rows();
      assert.deepEqual([row.state, row.title], ["In corso 64%", "In corso su nodo-7"]);
      assert.equal(row.buttons.some(([action]) => action === "cancel"), false);
      // The next look comes by itself.
      await driver.waitForInvocations("queue_list", 2);
    });

    it("shows the remembered count at start-up", async () => {
      await load({ answers: { queue_list: [{ value: { items: [], notice: null, revision: 1, jobs: 3 } }] } });
      assert.equal(await driver.page.$eval("#queue-jobs", (el) => el.value), "3");
    });

    it("answers a row's cancel that came too late without stopping the next item", async () => {
      await changed([item("a", "running"), item("b", "waiting")]);
      await itemEvent("conversion://started", { job_id: 4 }, "a", 4);
      await driver.script("cancel_conversion", [{ value: { job_id: 4, cancelled: false } }]);
      assert.deepEqual(await clickAndWait('#queue-list li[data-id="a"] [data-action="cancel"]', "cancel_conversion"), { job_id: 4 });
      await driver.page.waitForFunction(() => document.getElementById("status-message").textContent.includes("già terminato"));
      assert.equal(await driver.text("#status-message"), "L'elemento era già terminato: niente da annullare.");
    });

    it("counts cancelled items in the end line", async () => {
      await driver.emit("queue://finished", { converted: 2, failed: 0, cancelled: 2, stopped: false });
      await driver.emit("queue://finished", { converted: 0, failed: 3, cancelled: 1, stopped: true });
      await driver.emit("queue://finished", "strano");
      assert.deepEqual(await driver.logLines(), [
        "[ui] Coda terminata: 2 convertiti, 2 annullati.",
        "[ui] Coda fermata: 0 convertiti, 3 con errore, 1 annullato.",
      ]);
    });

    it("logs a refused run and keeps Avvia coda", async () => {
      await changed([item("a", "waiting")]);
      await driver.script("queue_start", [{ error: "Conversione già in corso" }]);
      await clickAndWait("#btn-queue-start", "queue_start");
      assert.equal((await driver.logLines()).at(-1), "[ui] Errore avvio coda: Conversione già in corso");
      assert.deepEqual(await cardButtons(), [["Avvia coda", false], ["Ferma dopo questo", true], ["Rimuovi completati", true]]);
    });

    it("does not take a run for live when its answer comes after its end", async () => {
      await changed([item("a", "waiting")]);
      await driver.script("queue_start", [{ deferred: true }]);
      await driver.page.click("#btn-queue-start");
      await driver.waitForPending("queue_start", 1);
      await changed([item("a", "running")]);
      await driver.emit("conversion://error", "Il file di input non esiste");
      await changed([item("a", "error", {}, "Il file di input non esiste")]);
      await driver.emit("queue://finished", { converted: 0, failed: 1, cancelled: 0, stopped: false });
      await driver.settle("queue_start", 0, { value: null });
      await driver.settleFrame();
      assert.deepEqual((await cardButtons())[1], ["Ferma dopo questo", true]);
    });

    it("sends the form's Avvia during a run, which the native side refuses; the item goes on on its row", async () => {
      await changed([item("a", "waiting")]);
      await clickAndWait("#btn-queue-start", "queue_start");
      await changed([item("a", "running")]);
      await itemEvent("conversion://started", { job_id: 2 }, "a", 2);
      await itemEvent("conversion://progress", { percent: 30, out_time_seconds: 3, speed: "1x" }, "a", 2);

      await pickFiles("/media/other.mp4", "/out/other.mkv");
      await driver.script("start_conversion", [{ error: "Conversione già in corso" }]);
      await clickAndWait("#btn-start", "start_conversion");
      await driver.page.waitForFunction(() => document.getElementById("log-shell").textContent.includes("Errore avvio"));
      assert.equal((await driver.logLines()).at(-1), "[ui] Errore avvio: Conversione già in corso");
      assert.equal(await driver.text("#status-message"), "Errore avvio: Conversione già in corso");
      assert.deepEqual(await display(), IDLE_FORM);

      // The item's progress and end drive its row only.
      await itemEvent("conversion://progress", { percent: 80, out_time_seconds: 8, speed: "1x" }, "a", 2);
      assert.deepEqual([(await display()).label, (await rows())[0].state], ["0%", "In corso 80%"]);
      await itemEvent("conversion://done", "Conversione completata", "a", 2);
      assert.deepEqual(await display(), IDLE_FORM);
    });
  });
});
