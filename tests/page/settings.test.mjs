// The form's settings: restored at start-up from what the last start remembered, remembered
// at each start, and the named presets (choose, save through the dialog, delete).

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const PROBE = { value: { duration_seconds: 100, size_bytes: null, bitrate_bps: 3000000 } };

// The form as the page draws it.
const DEFAULT_SETTINGS = {
  container: "mp4",
  hw: "auto",
  vcodec: "h264",
  acodec: "copy",
  vbitrate: "2500",
  abitrate: "",
  rcmode: "vbr",
  passes: "1",
  fps: "",
  "audio-policy": "all",
  "subtitle-policy": "all",
};

describe("settings and presets", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server, { waitForStartup: false });
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const load = async (answers = {}) => {
    await driver.load({ answers, defaults: { probe_media: PROBE } });
    await driver.waitForInvocations("preset_list", 1);
    await driver.settleFrame();
  };

  const form = () =>
    driver.page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), Object.keys(DEFAULT_SETTINGS));

  const startupControls = () =>
    driver.page.evaluate(() => ({
      resume: document.getElementById("startup-resume").checked,
      mark: document.getElementById("preset-startup").checked,
      markEnabled: !document.getElementById("preset-startup").disabled,
    }));

  const disabled = () => driver.page.evaluate(() => [document.getElementById("abitrate").disabled, document.getElementById("passes").disabled]);

  const presetOptions = () =>
    driver.page.evaluate(() => {
      const select = document.getElementById("preset-select");
      return { options: [...select.options].map((o) => [o.value, o.textContent]), value: select.value, canDelete: !document.getElementById("btn-preset-delete").disabled };
    });

  const clickAndWait = async (selector, command) => {
    const before = (await driver.invocations(command)).length;
    await driver.page.click(selector);
    await driver.waitForInvocations(command, before + 1);
    await driver.settleFrame();
    return (await driver.invocations(command)).at(-1).args;
  };

  describe("remembered settings", () => {
    // [name, remembered settings, form shown, [abitrate off, passes off]]
    const RESTORES = [
      ["nothing remembered (the first start)", null, DEFAULT_SETTINGS, [true, false]],
      [
        "every control",
        { container: "mkv", hw: "none", vcodec: "hevc", acodec: "aac", vbitrate: "4000", abitrate: "160", rcmode: "vbr", passes: "2", fps: "30000/1001", "audio-policy": "first", "subtitle-policy": "none" },
        { container: "mkv", hw: "none", vcodec: "hevc", acodec: "aac", vbitrate: "4000", abitrate: "160", rcmode: "vbr", passes: "2", fps: "30000/1001", "audio-policy": "first", "subtitle-policy": "none" },
        [false, false],
      ],
      [
        "cbr keeps one pass, copy keeps no audio bitrate",
        { acodec: "copy", abitrate: "320", rcmode: "cbr", passes: "2", vbitrate: "" },
        { ...DEFAULT_SETTINGS, rcmode: "cbr", vbitrate: "" },
        [true, true],
      ],
      [
        "values that are not options, or not texts, are ignored",
        // nvenc is an option, but the capabilities of the test's ffmpeg do not offer it.
        { container: "avi", hw: "nvenc", vcodec: 5, acodec: "flac", fps: "23.976", passes: null, vbitrate: 3000, extra: "x" },
        DEFAULT_SETTINGS,
        [true, false],
      ],
    ];
    for (const [name, settings, shown, offs] of RESTORES) {
      it(`restores at start-up when asked: ${name}`, async () => {
        await load({ settings_load: [{ value: { settings, notice: null, startup: { mode: "last" } } }] });
        assert.deepEqual(await form(), shown);
        assert.deepEqual(await disabled(), offs);
        assert.deepEqual(await driver.logLines(), []);
        assert.deepEqual([await driver.text("#chip-state"), await driver.text("#est-size"), await driver.value("#output-path")], ["Stato: Idle", "-", ""]);
      });
    }

    it("starts with the page's own choices unless asked otherwise, whatever was remembered", async () => {
      const remembered = RESTORES[1][1];
      // [the choice kept, the preset list at start-up or null when it is not asked for]
      const cases = [
        [undefined, null],
        [{ mode: "initial" }, null],
        [{ mode: "sometimes" }, null],
        // A preset that is gone leaves the page's choices too.
        [{ mode: "preset", preset: "Sparito" }, { presets: [{ name: "Altro", settings: remembered }], notice: null }],
      ];
      for (const [startup, presets] of cases) {
        const answers = { settings_load: [{ value: { settings: remembered, notice: null, startup } }] };
        if (presets) answers.preset_list = [{ value: presets }];
        await load(answers);
        assert.deepEqual(await form(), DEFAULT_SETTINGS, JSON.stringify(startup));
        assert.deepEqual(await startupControls(), { resume: false, mark: false, markEnabled: false }, JSON.stringify(startup));
      }
    });

    it("starts with the preset marked Usa all'avvio, shown as chosen and marked", async () => {
      const film = { name: "Film", settings: { container: "mkv", vcodec: "hevc", acodec: "opus", abitrate: "96" } };
      await load({
        settings_load: [{ value: { settings: RESTORES[1][1], notice: null, startup: { mode: "preset", preset: "Film" } } }],
        preset_list: [{ value: { presets: [film], notice: null } }, { value: { presets: [film], notice: null } }],
      });
      await driver.waitForInvocations("preset_list", 2);
      await driver.settleFrame();
      assert.deepEqual(await form(), { ...DEFAULT_SETTINGS, ...film.settings });
      assert.equal((await presetOptions()).value, "Film");
      assert.deepEqual(await startupControls(), { resume: false, mark: true, markEnabled: true });
      assert.equal(await driver.page.evaluate(() => document.getElementById("preset-select").dataset.modified), "false");
    });

    it("keeps one start-up choice: the switch or one marked preset, never both", async () => {
      const presets = [
        { name: "Film", settings: { container: "mkv" } },
        { name: "Web", settings: { container: "webm" } },
      ];
      await load({ preset_list: [{ value: { presets, notice: null } }] });
      const saved = async (action) => {
        const before = (await driver.invocations("startup_save")).length;
        await action();
        await driver.waitForInvocations("startup_save", before + 1);
        return [(await driver.invocations("startup_save")).at(-1).args, await startupControls()];
      };
      // The mark needs a preset shown.
      assert.deepEqual(await startupControls(), { resume: false, mark: false, markEnabled: false });
      assert.deepEqual(await saved(() => driver.page.check("#startup-resume")),
        [{ startup: { mode: "last" } }, { resume: true, mark: false, markEnabled: false }]);
      await driver.page.selectOption("#preset-select", "Film");
      assert.deepEqual(await saved(() => driver.page.check("#preset-startup")),
        [{ startup: { mode: "preset", preset: "Film" } }, { resume: false, mark: true, markEnabled: true }]);
      // Another preset shown is not the one marked; marking it moves the mark.
      await driver.page.selectOption("#preset-select", "Web");
      assert.deepEqual(await startupControls(), { resume: false, mark: false, markEnabled: true });
      assert.deepEqual(await saved(() => driver.page.check("#preset-startup")),
        [{ startup: { mode: "preset", preset: "Web" } }, { resume: false, mark: true, markEnabled: true }]);
      await driver.page.selectOption("#preset-select", "Film");
      assert.deepEqual(await startupControls(), { resume: false, mark: false, markEnabled: true });
      // The switch takes over from the mark, and off it leaves the page's choices.
      assert.deepEqual(await saved(() => driver.page.check("#startup-resume")),
        [{ startup: { mode: "last" } }, { resume: true, mark: false, markEnabled: true }]);
      assert.deepEqual(await saved(() => driver.page.uncheck("#startup-resume")),
        [{ startup: { mode: "initial" } }, { resume: false, mark: false, markEnabled: true }]);

      // Deleting the marked preset forgets the choice; a failure to keep it is logged.
      await driver.page.selectOption("#preset-select", "Web");
      await saved(() => driver.page.check("#preset-startup"));
      await driver.script("preset_delete", [{ value: { presets: [presets[0]], notice: null } }]);
      await driver.script("startup_save", [{ error: "Disco pieno" }]);
      assert.deepEqual(await saved(async () => {
        await driver.page.click("#btn-preset-delete");
        await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
        await driver.page.click("#btn-confirm-ok");
      }), [{ startup: { mode: "initial" } }, { resume: false, mark: false, markEnabled: false }]);
      await driver.page.waitForFunction(() => document.getElementById("log-shell").textContent.includes("startup_save"));
      assert.ok((await driver.logLines()).includes("[ui] startup_save fallito: Disco pieno"));
    });

    it("logs the notice of a damaged file and a failed load", async () => {
      const notice = "File illeggibile (/home/u/.config/mavrix-video-converter/settings.json: non è JSON valido): spostato in /home/u/.config/mavrix-video-converter/settings.json.damaged-1.";
      await load({ settings_load: [{ value: { settings: null, notice } }] });
      assert.deepEqual(await driver.logLines(), [`[ui] ${notice}`]);
      await load({ settings_load: [{ error: "Cartella delle impostazioni sconosciuta" }] });
      assert.deepEqual(await driver.logLines(), ["[ui] settings_load fallito: Cartella delle impostazioni sconosciuta"]);
      assert.deepEqual(await form(), DEFAULT_SETTINGS);
    });

    it("remembers the form's settings at each start, and only at a start", async () => {
      await load();
      // No start: nothing remembered.
      await driver.page.click("#btn-start");
      await driver.settleFrame();
      assert.deepEqual(await driver.invocations("settings_save"), []);

      await driver.chooseInput("/media/in.mp4", PROBE);
      await driver.openPanel("advanced-collapse");
      await driver.page.selectOption("#container", "webm");
      await driver.page.selectOption("#vcodec", "vp9");
      await driver.page.selectOption("#acodec", "opus");
      await driver.page.fill("#abitrate", "96");
      await driver.page.selectOption("#fps", "25");
      await driver.page.selectOption("#rcmode", "cbr");
      await driver.script("settings_save", [{ error: "Disco pieno" }]);
      const saved = await clickAndWait("#btn-start", "settings_save");
      assert.deepEqual(saved, {
        settings: { container: "webm", hw: "auto", vcodec: "vp9", acodec: "opus", vbitrate: "2500", abitrate: "96", rcmode: "cbr", passes: "1", fps: "25", "audio-policy": "all", "subtitle-policy": "all" },
      });
      // Remembered before the request goes; a failure to remember does not stop the start.
      await driver.waitForInvocations("start_conversion", 1);
      const order = (await driver.calls("invoke")).map((c) => c.command).filter((c) => c === "settings_save" || c === "start_conversion");
      assert.deepEqual(order, ["settings_save", "start_conversion"]);
      await driver.page.waitForFunction(() => document.getElementById("log-shell").textContent.includes("settings_save"));
      assert.ok((await driver.logLines()).includes("[ui] settings_save fallito: Disco pieno"));

      // A press while the status shows the run starts nothing and remembers nothing.
      await driver.page.click("#btn-start");
      await driver.settleFrame();
      assert.equal((await driver.invocations("settings_save")).length, 1);
    });
  });

  describe("presets", () => {
    const PRESETS = [
      {
        name: "Web leggero",
        settings: { container: "webm", hw: "none", vcodec: "vp9", acodec: "opus", vbitrate: "900", abitrate: "64", rcmode: "vbr", passes: "2", fps: "30", "audio-policy": "first", "subtitle-policy": "none" },
      },
      { name: "Archivio", settings: { container: "mkv", vcodec: "hevc", acodec: "copy", rcmode: "cbr", passes: "2" } },
    ];

    it("lists the presets after a placeholder and fills the form with the one chosen", async () => {
      await load({ preset_list: [{ value: { presets: PRESETS, notice: null } }] });
      assert.deepEqual(await presetOptions(), {
        options: [["", "Nessun preset"], ["Web leggero", "Web leggero"], ["Archivio", "Archivio"]],
        value: "",
        canDelete: false,
      });
      await driver.chooseInput("/media/in.mp4", PROBE);

      await driver.page.selectOption("#preset-select", "Web leggero");
      assert.deepEqual(await form(), PRESETS[0].settings);
      assert.deepEqual(await disabled(), [false, false]);
      // A new container renames the output's extension, as choosing it by hand does.
      assert.equal(await driver.value("#output-path"), "/media/in_MavrixConverted.webm");
      assert.equal((await presetOptions()).canDelete, true);

      // A preset that names only some controls leaves the others; the dependencies hold.
      await driver.page.selectOption("#preset-select", "Archivio");
      assert.deepEqual(await form(), { ...PRESETS[0].settings, container: "mkv", vcodec: "hevc", acodec: "copy", abitrate: "", rcmode: "cbr", passes: "1" });
      assert.deepEqual(await disabled(), [true, true]);
      assert.equal(await driver.value("#output-path"), "/media/in_MavrixConverted.mkv");

      // The placeholder changes nothing.
      const before = await form();
      await driver.page.selectOption("#preset-select", "");
      assert.deepEqual(await form(), before);
      assert.equal((await presetOptions()).canDelete, false);
      assert.deepEqual(await driver.logLines(), ["[ui] probe_media: durata=1:40 size=- bitrate=3000 kb/s"]);
    });

    // Presses "Elimina" and answers its question with the button given.
    const deleteAnswering = async (button) => {
      await driver.page.click("#btn-preset-delete");
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      const question = await driver.page.evaluate(() => [
        document.getElementById("confirm-modal-text").textContent,
        document.getElementById("btn-confirm-ok").textContent,
      ]);
      await driver.page.click(button);
      await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      return question;
    };

    it("asks before deleting the chosen preset, then shows the list that comes back", async () => {
      await load({ preset_list: [{ value: { presets: PRESETS, notice: null } }] });
      await driver.page.selectOption("#preset-select", "Archivio");
      // "Annulla" keeps it: nothing is sent.
      assert.deepEqual(await deleteAnswering("#btn-confirm-cancel"), ["Eliminare il preset Archivio?", "Elimina"]);
      await driver.settleFrame();
      assert.deepEqual(await driver.invocations("preset_delete"), []);
      assert.equal((await presetOptions()).value, "Archivio");

      await driver.script("preset_delete", [{ value: { presets: [PRESETS[0]], notice: null } }, { error: "Preset non trovato" }]);
      await deleteAnswering("#btn-confirm-ok");
      await driver.waitForInvocations("preset_delete", 1);
      await driver.settleFrame();
      assert.deepEqual((await driver.invocations("preset_delete")).at(-1).args, { name: "Archivio" });
      assert.deepEqual(await presetOptions(), { options: [["", "Nessun preset"], ["Web leggero", "Web leggero"]], value: "", canDelete: false });

      await driver.page.selectOption("#preset-select", "Web leggero");
      await deleteAnswering("#btn-confirm-ok");
      await driver.waitForInvocations("preset_delete", 2);
      await driver.settleFrame();
      assert.deepEqual(await driver.logLines(), ["[ui] Errore preset: Preset non trovato"]);
      assert.equal(await driver.text("#status-message"), "Errore preset: Preset non trovato");
      assert.equal((await presetOptions()).value, "Web leggero");
    });

    it("marks the chosen preset as modified while the form differs from it", async () => {
      await load({ preset_list: [{ value: { presets: PRESETS, notice: null } }] });
      await driver.page.selectOption("#preset-select", "Archivio");
      const shown = async () => (await presetOptions()).options.map(([, text]) => text);
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero", "Archivio"]);
      // A control the preset does not name leaves it as it is.
      await driver.openPanel("advanced-collapse");
      await driver.page.selectOption("#fps", "25");
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero", "Archivio"]);
      // One it names marks it, typed or chosen; back to the preset's value, the mark goes.
      await driver.page.selectOption("#vcodec", "h264");
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero", "Archivio (modificato)"]);
      await driver.page.selectOption("#vcodec", "hevc");
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero", "Archivio"]);
      await driver.page.selectOption("#preset-select", "Web leggero");
      await driver.page.fill("#vbitrate", "1200");
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero (modificato)", "Archivio"]);
      // Saving it again takes the form as it is now.
      await driver.script("preset_save", [{ value: { presets: [{ ...PRESETS[0], settings: { ...PRESETS[0].settings, vbitrate: "1200" } }, PRESETS[1]], notice: null } }]);
      await driver.page.click("#btn-preset-save");
      await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
      await driver.page.click("#btn-preset-confirm");
      await driver.waitForInvocations("preset_save", 1);
      await driver.settleFrame();
      assert.deepEqual(await shown(), ["Nessun preset", "Web leggero", "Archivio"]);
      assert.equal(await driver.text("#status-message"), "Preset Web leggero salvato.");
    });

    it("saves the form under a name typed in the dialog, and says when it replaces one", async () => {
      await load({ preset_list: [{ value: { presets: PRESETS, notice: null } }] });
      await driver.page.selectOption("#container", "mov");
      await driver.page.click("#btn-preset-save");
      await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
      await driver.page.waitForFunction(() => document.activeElement?.id === "preset-name");
      const dialog = () =>
        driver.page.evaluate(() => ({
          title: document.getElementById("preset-modal-title").textContent,
          label: document.querySelector('label[for="preset-name"]').textContent,
          name: document.getElementById("preset-name").value,
          save: document.getElementById("btn-preset-confirm").disabled,
          replaces: !document.getElementById("preset-replace-hint").hidden,
        }));
      assert.deepEqual(await dialog(), { title: "Salva preset", label: "Nome del preset", name: "", save: true, replaces: false });
      await driver.page.fill("#preset-name", "   ");
      assert.equal((await dialog()).save, true, "a blank name cannot be saved");
      await driver.page.fill("#preset-name", " Archivio ");
      assert.deepEqual(await dialog(), { title: "Salva preset", label: "Nome del preset", name: " Archivio ", save: false, replaces: true });
      await driver.page.fill("#preset-name", "Mio MOV");
      assert.equal((await dialog()).replaces, false);

      const mine = { name: "Mio MOV", settings: { ...DEFAULT_SETTINGS, container: "mov" } };
      await driver.script("preset_save", [{ value: { presets: [...PRESETS, mine], notice: "File illeggibile (presets.json): spostato." } }]);
      const saved = await clickAndWait("#btn-preset-confirm", "preset_save");
      assert.deepEqual(saved, mine);
      await driver.page.waitForSelector("#preset-modal", { state: "hidden" });
      assert.deepEqual(await presetOptions(), {
        options: [["", "Nessun preset"], ["Web leggero", "Web leggero"], ["Archivio", "Archivio"], ["Mio MOV", "Mio MOV"]],
        value: "Mio MOV",
        canDelete: true,
      });
      assert.deepEqual(await driver.logLines(), ["[ui] File illeggibile (presets.json): spostato."]);

      // The dialog starts from the chosen preset's name, and Enter saves: saving again replaces it.
      await driver.page.waitForSelector(".modal-backdrop", { state: "detached" });
      await driver.page.click("#btn-preset-save");
      await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
      await driver.page.waitForFunction(() => document.activeElement?.id === "preset-name");
      assert.deepEqual(await dialog(), { title: "Salva preset", label: "Nome del preset", name: "Mio MOV", save: false, replaces: true });
      await driver.script("preset_save", [{ error: "Il nome del preset è troppo lungo (al massimo 80 byte)" }]);
      await driver.page.keyboard.press("Enter");
      await driver.waitForInvocations("preset_save", 2);
      await driver.page.waitForSelector("#preset-modal", { state: "hidden" });
      await driver.settleFrame();
      assert.deepEqual((await driver.invocations("preset_save")).at(-1).args, mine);
      assert.equal((await driver.logLines()).at(-1), "[ui] Errore preset: Il nome del preset è troppo lungo (al massimo 80 byte)");
      // Saving a preset is no start.
      assert.deepEqual(await driver.invocations("settings_save"), []);
    });

    it("logs a list that cannot be read and the notice of a damaged file", async () => {
      await load({ preset_list: [{ error: "Cartella delle impostazioni sconosciuta" }] });
      assert.deepEqual(await driver.logLines(), ["[ui] preset_list fallito: Cartella delle impostazioni sconosciuta"]);
      assert.deepEqual((await presetOptions()).options, [["", "Nessun preset"]]);
      await load({ preset_list: [{ value: { presets: [], notice: "File illeggibile (presets.json)." } }] });
      assert.deepEqual(await driver.logLines(), ["[ui] File illeggibile (presets.json)."]);
    });
  });
});
