// The static page: head, texts, options, initial state, panels, dialogs, the look,
// and the controller's start-up order.

import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { openPage, pageSuite, DEFAULT_INFO, repoRoot } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const SELECT_OPTIONS = {
  container: [["mp4", "MP4"], ["mkv", "MKV"], ["mov", "MOV"], ["webm", "WEBM"]],
  hw: [["auto", "Auto"], ["none", "Nessuna"], ["nvenc", "NVIDIA (NVENC)"], ["qsv", "Intel (Quick Sync)"], ["amf", "AMD (AMF)"]],
  vcodec: [["h264", "H.264"], ["hevc", "H.265 / HEVC"], ["vp9", "VP9"], ["av1", "AV1"]],
  acodec: [["copy", "Copia (senza ricodifica)"], ["aac", "AAC"], ["opus", "Opus"], ["mp3", "MP3"]],
  rcmode: [["vbr", "VBR"], ["cbr", "CBR"]],
  passes: [["1", "1 pass"], ["2", "2 pass"]],
  fps: [
    ["", "Originale"], ["24000/1001", "23.976"], ["24", "24"], ["25", "25"], ["30000/1001", "29.97"],
    ["30", "30"], ["50", "50"], ["60000/1001", "59.94"], ["60", "60"],
  ],
};

// Labels by the control they name.
const LABELS = {
  "input-path": "Input",
  container: "Formato (contenitore)",
  hw: "Accelerazione",
  vcodec: "Codec video",
  acodec: "Audio",
  vbitrate: "Bitrate video (kbps)",
  rcmode: "Modalità bitrate",
  passes: "Passaggi",
  fps: "Framerate (fps)",
  abitrate: "Bitrate audio (kbps)",
  "trim-enable": "Abilita trim",
  "output-path": "Output",
};

// Visible texts by selector, before the controller touches them (static HTML).
const STATIC_TEXTS = [
  ["#btn-input", "Sfoglia", "bi-folder2-open"],
  ["#btn-output", "Salva come", "bi-save2"],
  ["#btn-start", "Avvia", "bi-play-fill"],
  ["#btn-cancel", "Annulla", "bi-x-circle"],
  ["#btn-clear-log", "Pulisci", "bi-trash3"],
  ["#est-size", "-"],
  ["#trim-start-label", "-"],
  ["#trim-end-label", "-"],
  ["#progress-label", "0%"],
  ["#progress-time", "0:00"],
  ["#progress-speed", "-"],
  ["#help-modal-title", "Help"],
  ["#info-modal-title", "Info"],
  ["#chip-ffmpeg", "FFmpeg: -"],
  ["#chip-hw", "HW: -"],
  ["#chip-state", "Stato: Idle"],
];

describe("static page", () => {
  let driver;
  before(async () => {
    // No start-up answer: the controller waits on ffmpeg_info and leaves the markup alone.
    driver = await openPage(suite.browser, suite.server, {
      answers: { ffmpeg_info: [{ deferred: true }] },
      waitForStartup: false,
    });
    await driver.waitForPending("ffmpeg_info", 1);
  });
  after(() => driver.close());

  it("has the document frame and loads its files in order", async () => {
    const head = await driver.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name="viewport"]').content,
      sheets: [...document.querySelectorAll('head link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
      module: (() => {
        const s = document.querySelector('head script[type="module"]');
        return { src: s.getAttribute("src"), defer: s.defer };
      })(),
      lastScript: document.body.lastElementChild.getAttribute("src"),
      lastIsClassic: !document.body.lastElementChild.type,
      brand: (() => {
        const a = document.querySelector("a.navbar-brand");
        const img = a.querySelector("img");
        return {
          target: a.target,
          rel: a.rel,
          https: a.href.startsWith("https://"),
          img: [img.getAttribute("src"), img.alt, img.className],
          text: a.textContent.trim(),
          bold: getComputedStyle(a.querySelector("span")).fontWeight,
        };
      })(),
    }));
    assert.deepEqual(
      { ...head, brand: undefined },
      {
        lang: "it",
        charset: "UTF-8",
        title: "Mavrix Video Converter",
        viewport: "width=device-width, initial-scale=1.0",
        sheets: ["vendor/bootstrap/bootstrap.min.css", "vendor/bootstrap-icons/bootstrap-icons.css", "styles.css"],
        module: { src: "/main.js", defer: true },
        lastScript: "vendor/bootstrap/bootstrap.bundle.min.js",
        lastIsClassic: true,
        brand: undefined,
      },
    );
    assert.deepEqual(head.brand, {
      target: "_blank",
      rel: "noopener",
      https: true,
      img: ["/assets/img/MavrixConverter.png", "Mavrix Video Converter", "nav-logo"],
      text: "Mavrix Video Converter",
      bold: "700",
    });
  });

  it("decodes the logo from its small copy, at the size it is drawn", async () => {
    await driver.page.waitForFunction(() => document.querySelector(".nav-logo").complete);
    const logo = await driver.page.evaluate(() => {
      const img = document.querySelector(".nav-logo");
      return { current: new URL(img.currentSrc).pathname, height: img.getBoundingClientRect().height };
    });
    assert.deepEqual(logo, { current: "/assets/img/MavrixConverter-136.png", height: 34 });
  });

  it("shows every text, label and icon as written", async () => {
    const found = await driver.page.evaluate(
      ([texts, labels]) => ({
        texts: texts.map(([selector, , icon]) => {
          const el = document.querySelector(selector);
          return [el.textContent.trim(), icon ? el.querySelector(`i.bi.${icon}`) !== null : undefined];
        }),
        labels: Object.keys(labels).map((id) => document.querySelector(`label[for="${id}"]`)?.textContent.trim()),
        help: [...document.querySelectorAll("#help-modal ol > li")].map((li) => li.textContent),
        placeholders: ["input-path", "output-path", "vbitrate", "abitrate"].map((id) => document.getElementById(id).placeholder),
        captions: [...document.querySelectorAll(".small.text-muted")].map((el) => el.textContent.trim()),
        infoButton: (() => {
          const b = document.querySelector(".nav-actions .nav-info-btn");
          return [b.textContent.trim(), b.getAttribute("aria-label"), b.dataset.bsTarget];
        })(),
        helpButton: document.querySelector('.nav-actions [data-bs-target="#help-modal"]').textContent.trim(),
        closeLabels: [...document.querySelectorAll(".modal .btn-close")].map((b) => b.getAttribute("aria-label")),
        footers: [...document.querySelectorAll(".modal-footer .btn")].map((b) => [b.textContent.trim(), b.classList.contains("btn-cta")]),
      }),
      [STATIC_TEXTS, LABELS],
    );
    STATIC_TEXTS.forEach(([selector, text, icon], index) => {
      assert.equal(found.texts[index][0], text, selector);
      if (icon) assert.equal(found.texts[index][1], true, `${selector} icon ${icon}`);
    });
    assert.deepEqual(found.labels, Object.values(LABELS));
    assert.deepEqual(found.help, [
      "Seleziona il file di input con “Sfoglia”.",
      "Scegli formato e opzioni (codec, audio, accelerazione).",
      "Seleziona dove salvare con “Salva come”.",
      "Premi “Avvia”.",
      "Se serve, premi “Annulla” per interrompere.",
    ]);
    assert.deepEqual(found.placeholders, ["Seleziona un file video...", "Scegli dove salvare...", "es. 2500", "es. 192"]);
    for (const caption of ["Avanzate", "Stima output", "Trim", "Suggerimento: Tieni premuto Ctrl per una regolazione più precisa.", "Avanzamento", "Log"]) {
      assert.ok(found.captions.includes(caption), `caption ${caption}`);
    }
    assert.deepEqual(found.infoButton, ["I", "Informazioni", "#info-modal"]);
    assert.equal(found.helpButton, "Help");
    // Help, Info, the preset name dialog, then the confirmation (its button takes the action's name).
    assert.deepEqual(found.closeLabels, ["Chiudi", "Chiudi", "Chiudi", "Chiudi"]);
    assert.deepEqual(found.footers, [["Chiudi", true], ["Chiudi", true], ["Annulla", true], ["Salva", true], ["Annulla", true], ["OK", true]]);
    const startLine = await driver.page.$eval("#trim-start-label", (el) => el.parentElement.textContent);
    const endLine = await driver.page.$eval("#trim-end-label", (el) => el.parentElement.textContent);
    assert.deepEqual([startLine, endLine], ["Inizio: -", "Fine: -"]);
  });

  it("offers the select options with the right initial choice", async () => {
    const options = await driver.page.evaluate((ids) => {
      const out = {};
      for (const id of ids) {
        const select = document.getElementById(id);
        out[id] = {
          options: [...select.options].map((o) => [o.value, o.textContent]),
          value: select.value,
        };
      }
      return out;
    }, Object.keys(SELECT_OPTIONS));
    for (const [id, expected] of Object.entries(SELECT_OPTIONS)) {
      assert.deepEqual(options[id].options, expected, id);
      assert.equal(options[id].value, expected[0][0], `${id} initial choice`);
    }
  });

  it("starts with closed panels, hidden dialogs and the documented control state", async () => {
    const state = await driver.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const range = (id) => {
        const r = $(id);
        return [r.type, r.min, r.max, r.step, r.value];
      };
      return {
        panels: ["advanced-collapse", "trim-collapse", "log-collapse"].map((id) => $(id).classList.contains("collapse") && !$(id).classList.contains("show")),
        dialogs: ["help-modal", "info-modal"].map((id) => getComputedStyle($(id)).display),
        cancel: $("btn-cancel").disabled,
        cancelType: $("btn-cancel").type,
        startType: $("btn-start").type,
        startForm: $("btn-start").form?.id,
        abitrate: [$("abitrate").disabled, $("abitrate").value, $("abitrate").inputMode],
        vbitrate: [$("vbitrate").value, $("vbitrate").inputMode],
        readonly: [$("input-path").readOnly, $("output-path").readOnly],
        trimEnable: $("trim-enable").checked,
        ranges: [range("trim-start"), range("trim-end")],
        image: [$("trim-preview-img").hidden, $("trim-preview-img").alt],
        video: [$("trim-preview").controls, $("trim-preview").playsInline],
        handles: ["trim-handle-start", "trim-handle-end"].map((id) => [$(id).getAttribute("role"), $(id).tabIndex]),
        log: $("log-shell").textContent,
        autocomplete: $("convert-form").getAttribute("autocomplete"),
        bar: [$("progress-bar").style.width, $("progress-bar").classList.contains("bg-dark")],
        meter: (() => {
          const m = $("progress-bar").parentElement;
          return [m.getAttribute("role"), m.getAttribute("aria-label"), m.getAttribute("aria-valuenow"), m.getAttribute("aria-valuemin"), m.getAttribute("aria-valuemax")];
        })(),
        selection: [$("trim-selection").style.left || getComputedStyle($("trim-selection")).left, getComputedStyle($("trim-selection")).width],
      };
    });
    assert.deepEqual(state.panels, [true, true, true]);
    assert.deepEqual(state.dialogs, ["none", "none"]);
    assert.equal(state.cancel, true);
    assert.equal(state.cancelType, "button");
    assert.equal(state.startType, "submit");
    assert.equal(state.startForm, "convert-form");
    assert.deepEqual(state.abitrate, [true, "", "numeric"]);
    assert.deepEqual(state.vbitrate, ["2500", "numeric"]);
    assert.deepEqual(state.readonly, [true, true]);
    assert.equal(state.trimEnable, false);
    assert.deepEqual(state.ranges, [["range", "0", "0", "0.1", "0"], ["range", "0", "0", "0.1", "0"]]);
    assert.deepEqual(state.image, [true, ""]);
    assert.deepEqual(state.video, [false, true]);
    assert.deepEqual(state.handles, [["slider", 0], ["slider", 0]]);
    assert.equal(state.log, "");
    assert.equal(state.autocomplete, "off");
    assert.deepEqual(state.bar, ["0%", true]);
    assert.deepEqual(state.meter, ["progressbar", "Conversione", "0", "0", "100"]);
  });

  it("draws the monospaced, square-cornered look with the amber trim bar", async () => {
    const look = await driver.page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const root = getComputedStyle(document.documentElement);
      return {
        vars: ["--bg-dark", "--bg-card", "--bg-muted", "--text-main", "--text-muted", "--border-color", "--border-light"].map((v) => root.getPropertyValue(v).trim()),
        font: style("body").fontFamily,
        fontFeature: style("body").fontFeatureSettings,
        fontSize: style("body").fontSize,
        bodyBg: style("body").backgroundColor,
        radii: ["#btn-start", "#btn-input", "#input-path", "#container", "#output-path", "#btn-output"].map((s) => style(s).borderTopLeftRadius + " " + style(s).borderBottomRightRadius),
        cta: [style("#btn-start").textTransform, style("#btn-start").letterSpacing, document.getElementById("btn-start").textContent.trim(), style("#btn-start").fontSize],
        logo: style(".nav-logo").height,
        infoBtn: [style(".nav-info-btn").width, style(".nav-info-btn").height, style(".nav-info-btn").paddingLeft, style(".nav-info-btn").fontWeight],
        card: [style(".app-card").borderTopWidth, style(".app-card").borderTopColor],
        chip: [style("#chip-state").borderTopColor, style("#chip-state").paddingTop, style("#chip-state").paddingLeft],
        logShell: [style("#log-shell").minHeight, style("#log-shell").maxHeight, style("#log-shell").overflowY, style("#log-shell").whiteSpace],
        handle: [style("#trim-handle-start").backgroundColor, style("#trim-handle-start").cursor, style("#trim-handle-start").borderTopColor],
        selection: style("#trim-selection").backgroundColor,
        rangeHeight: style(".trim-range").height,
        ranges: ["#trim-start", "#trim-end"].map((s) => [style(s).opacity, style(s).pointerEvents]),
        topBarSizes: [".navbar", "a.navbar-brand", ".navbar-brand span", '.nav-actions [data-bs-target="#help-modal"]', ".nav-info-btn"].map((s) => style(s).fontSize),
        pageSizes: [
          "#btn-input", "#btn-output", "#btn-start", "#btn-cancel", "#btn-clear-log", ".log-toggle", "#help-modal .modal-footer .btn",
          "#input-path", "#output-path", "#vbitrate", "#abitrate", "#container", "#fps", "label[for=input-path]",
        ].map((s) => [s, style(s).fontSize]),
      };
    });
    assert.deepEqual(look.vars, ["#ffffff", "#ffffff", "#f8f9fa", "#212529", "#6c757d", "#dee2e6", "#ced4da"]);
    assert.match(look.font, /^ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace$/);
    assert.equal(look.fontFeature, '"zero"');
    assert.equal(look.fontSize, `${1.02 * 16}px`);
    assert.equal(look.bodyBg, "rgb(255, 255, 255)");
    for (const radius of look.radii) assert.equal(radius, "0px 0px");
    assert.equal(look.cta[0], "uppercase");
    assert.ok(Math.abs(parseFloat(look.cta[1]) - 0.08 * parseFloat(look.cta[3])) < 0.01, `letter spacing ${look.cta[1]}`);
    assert.equal(look.cta[2], "Avvia");
    assert.equal(look.logo, "34px");
    assert.deepEqual(look.infoBtn, ["36px", "36px", "0px", "700"]);
    assert.deepEqual(look.card, ["1px", "rgb(222, 226, 230)"]);
    assert.deepEqual(look.chip, ["rgb(206, 212, 218)", `${0.35 * 16}px`, `${0.55 * 16}px`]);
    assert.deepEqual(look.logShell, ["180px", "260px", "auto", "pre-wrap"]);
    assert.deepEqual(look.handle, ["rgb(255, 193, 7)", "ew-resize", "rgb(33, 37, 41)"]);
    assert.equal(look.selection, "rgba(255, 193, 7, 0.55)");
    assert.equal(look.rangeHeight, "36px");
    assert.deepEqual(look.ranges, [["0", "none"], ["0", "none"]]);
    // The sizes reach the brand, the small buttons and the form controls.
    assert.deepEqual(look.topBarSizes, Array(5).fill(`${1.1 * 16}px`));
    assert.deepEqual(look.pageSizes, look.pageSizes.map(([selector]) => [selector, `${1.02 * 16}px`]));
  });

  it("links the brand to the project's home, the address the user guide and the metainfo give", async () => {
    const brand = await driver.page.$eval("a.navbar-brand", (a) => a.getAttribute("href"));
    const guide = fs.readFileSync(path.join(repoRoot, "docs/user-guide.md"), "utf8").match(/^Project home: <?(\S+?)>?$/m)?.[1];
    const metainfo = fs
      .readFileSync(path.join(repoRoot, "packaging/com.mavrix.VideoConverter.metainfo.xml"), "utf8")
      .match(/<url type="homepage">([^<]+)<\/url>/)?.[1];
    assert.match(brand, /^https:\/\/[^/]+\/./);
    assert.doesNotMatch(brand, /\.(example|invalid|test)(\/|$)/, "not a reserved placeholder");
    assert.deepEqual([guide, metainfo], [brand, brand]);
  });
});

describe("panels, dialogs and narrow windows", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server);
  });
  after(() => driver.close());

  const chevronTurns = () =>
    driver.page.evaluate(() =>
      [...document.querySelectorAll(".log-toggle")].map((toggle) => [
        toggle.getAttribute("aria-expanded"),
        getComputedStyle(toggle.querySelector(".bi-chevron-down")).transform !== "none",
      ]),
    );

  it("turns only the chevron of the panel that opens", async () => {
    // Avanzate, Trim, Tracce, the queue card (closed while the queue is empty), Log.
    assert.deepEqual(await chevronTurns(), [["false", false], ["false", false], ["false", false], ["false", false], ["false", false]]);
    await driver.openPanel("trim-collapse");
    await driver.page.waitForTimeout(250); // chevron animation
    assert.deepEqual(await chevronTurns(), [["false", false], ["true", true], ["false", false], ["false", false], ["false", false]]);
    const open = await driver.page.evaluate(() =>
      ["advanced-collapse", "trim-collapse", "tracks-collapse", "queue-collapse", "log-collapse"].map((id) =>
        document.getElementById(id).classList.contains("show"),
      ),
    );
    assert.deepEqual(open, [false, true, false, false, false]);
    // The toggle sits inside the form but must not submit it.
    assert.equal((await driver.invocations("start_conversion")).length, 0);
    assert.deepEqual(await driver.logLines(), []);
  });

  it("opens and closes both dialogs through their data attributes", async () => {
    for (const [opener, id, closer] of [
      ['.nav-actions [data-bs-target="#help-modal"]', "#help-modal", "#help-modal .modal-footer .btn"],
      [".nav-info-btn", "#info-modal", "#info-modal .btn-close"],
    ]) {
      await driver.page.click(opener);
      await driver.page.waitForSelector(`${id}.show`, { state: "visible" });
      const chips = await driver.page.$$eval(`${id} .status-chip`, (els) => els.map((e) => e.textContent));
      if (id === "#info-modal") {
        assert.deepEqual(chips, [`FFmpeg: ${DEFAULT_INFO.version}`, "HW: vaapi", "Stato: Idle"]);
      }
      await driver.page.click(closer);
      await driver.page.waitForSelector(id, { state: "hidden" });
      await driver.page.waitForSelector(".modal-backdrop", { state: "detached" });
    }
  });

  for (const width of [1100, 500]) {
    it(`keeps the range inputs out of reach and the bar pressable at ${width} px`, async () => {
      await driver.page.setViewportSize({ width, height: 850 });
      await driver.openPanel("trim-collapse");
      const hits = await driver.page.evaluate(() => {
        document.querySelector(".trim-range").scrollIntoView({ block: "center", behavior: "instant" });
        const bar = document.querySelector(".trim-range").getBoundingClientRect();
        const at = (fx, fy) => {
          const el = document.elementFromPoint(bar.left + bar.width * fx, bar.top + bar.height * fy);
          return el?.id || el?.className;
        };
        const ranges = ["trim-start", "trim-end"].map((id) => {
          const s = getComputedStyle(document.getElementById(id));
          return [s.opacity, s.pointerEvents];
        });
        return { ranges, points: [at(0.5, 0.5), at(0.3, 0.1), at(0.7, 0.9), at(0.001, 0.5)] };
      });
      assert.deepEqual(hits.ranges, [["0", "none"], ["0", "none"]]);
      // With no file the handles are off, so even the press on a handle reaches the track.
      assert.deepEqual(hits.points, ["trim-track", "trim-track", "trim-track", "trim-track"]);
    });
  }

  it("stacks the columns below the medium breakpoint and wraps the actions", async () => {
    const layout = async () =>
      driver.page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          pair: [box("container"), box("hw")].map((b) => [Math.round(b.left), Math.round(b.top)]),
          triple: [box("vbitrate"), box("rcmode"), box("passes")].map((b) => [Math.round(b.left), Math.round(b.top)]),
          actions: [box("btn-start"), box("btn-cancel")].map((b) => Math.round(b.top)),
        };
      });
    await driver.openPanel("advanced-collapse");
    await driver.page.setViewportSize({ width: 1100, height: 850 });
    const wide = await layout();
    assert.equal(wide.pair[0][1], wide.pair[1][1], "two columns share a line");
    assert.ok(wide.pair[1][0] > wide.pair[0][0]);
    assert.equal(new Set(wide.triple.map(([, top]) => top)).size, 1, "three columns share a line");

    await driver.page.setViewportSize({ width: 500, height: 850 });
    const narrow = await layout();
    assert.equal(narrow.pair[0][0], narrow.pair[1][0], "one column");
    assert.ok(narrow.pair[1][1] > narrow.pair[0][1]);
    assert.equal(new Set(narrow.triple.map(([left]) => left)).size, 1);
    assert.equal(narrow.actions[0], narrow.actions[1], "both actions fit at 500 px");

    await driver.page.setViewportSize({ width: 260, height: 850 });
    const tiny = await layout();
    assert.ok(tiny.actions[1] > tiny.actions[0], "the cancel button wraps onto a second line");
    await driver.page.setViewportSize({ width: 1100, height: 850 });
  });
});

describe("the action row and the status line", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server);
  });
  after(() => driver.close());

  // Where the focused control lies against the window, the status line and the action row,
  // once the scroll that focus started has come to rest.
  const focusedPlace = () =>
    driver.page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let last = -1;
      while (window.scrollY !== last) {
        last = window.scrollY;
        await frame();
        await frame();
      }
      const el = document.activeElement;
      const again = el.dataset.tabbed === "yes";
      el.dataset.tabbed = "yes";
      const r = el.getBoundingClientRect();
      const line = document.getElementById("status-line").getBoundingClientRect();
      const row = document.querySelector(".action-row").getBoundingClientRect();
      const inRow = el.closest(".action-row") !== null;
      const underRow = !inRow && r.bottom > row.top + 0.5 && r.top < row.bottom - 0.5;
      return { id: el.id || el.className, again, body: el === document.body, top: r.top, bottom: r.bottom, line: line.top, underRow };
    });

  it("shows Avvia above the status line at 1100 x 850 with the panels closed, and where it belongs once scrolled to", async () => {
    await driver.page.setViewportSize({ width: 1100, height: 850 });
    const place = await driver.page.evaluate(() => {
      window.scrollTo({ top: 0, behavior: "instant" });
      const start = document.getElementById("btn-start").getBoundingClientRect();
      const line = document.getElementById("status-line").getBoundingClientRect();
      const hit = document.elementFromPoint(start.left + start.width / 2, start.top + start.height / 2);
      // The form goes on below the window: the row is held above the status line.
      const form = document.getElementById("convert-form").getBoundingClientRect();
      return { top: start.top, bottom: start.bottom, line: line.top, hit: hit?.closest("#btn-start") !== null, formBelow: form.bottom > line.top };
    });
    assert.ok(place.top >= 0 && place.bottom <= place.line, JSON.stringify(place));
    assert.equal(place.hit, true);
    // Scrolled to its place, the row sits there, below the output field, as the form has it.
    const placed = await driver.page.evaluate(() => {
      window.scrollTo({ top: document.body.scrollHeight, behavior: "instant" });
      const start = document.getElementById("btn-start").getBoundingClientRect();
      const output = document.getElementById("output-path").getBoundingClientRect();
      return start.top > output.bottom;
    });
    assert.equal(placed, true);
  });

  it("brings every control the keyboard reaches fully into view, clear of the status line and the action row", async () => {
    await driver.page.setViewportSize({ width: 1100, height: 850 });
    await driver.page.evaluate(() => {
      // The page scrolls smoothly (Bootstrap's root style); where the scroll ends is what counts.
      document.documentElement.style.scrollBehavior = "auto";
      window.scrollTo({ top: 0, behavior: "instant" });
      document.activeElement?.blur();
    });
    const seen = [];
    for (let i = 0; i < 200; i += 1) {
      await driver.page.keyboard.press("Tab");
      const place = await focusedPlace();
      if (place.body || place.again) break;
      seen.push(place);
      assert.ok(place.top >= 0 && place.bottom <= place.line + 0.5 && !place.underRow, JSON.stringify(place));
    }
    for (const id of ["btn-input", "container", "vcodec", "btn-output", "btn-start", "btn-queue-add"]) {
      assert.ok(seen.some((p) => p.id === id), `${id} reached: ${seen.map((p) => p.id).join(" ")}`);
    }
  });
});

describe("start-up", () => {
  it("asks for the capabilities first and subscribes only after their answer, in order", async () => {
    const driver = await openPage(suite.browser, suite.server, {
      answers: { ffmpeg_info: [{ deferred: true }] },
      waitForStartup: false,
    });
    try {
      await driver.waitForPending("ffmpeg_info", 1);
      await driver.settleFrame();
      assert.deepEqual(await driver.calls(), [{ kind: "invoke", command: "ffmpeg_info", args: {} }]);
      await driver.settle("ffmpeg_info", 0, { value: DEFAULT_INFO });
      await driver.page.waitForFunction(() => window.__fakeShell.calls.length === 22);
      // The container rules and the remembered settings come right after the capabilities (a
      // remembered acceleration must be one ffmpeg offers, a remembered codec one the container
      // takes); the queue and the presets follow the subscriptions, then the files of a second
      // launch (which may go to the queue); the hardware methods' tests come last, so that
      // nothing waits for them.
      assert.deepEqual(
        (await driver.calls()).slice(1).map((c) => c.event ?? c.command),
        [
          "container_rules", "settings_load",
          "shell://file-drop", "shell://drag-drop",
          "conversion://started", "conversion://log", "conversion://progress", "conversion://done", "conversion://error",
          "conversion://started", "conversion://progress", "conversion://done", "conversion://error",
          "queue://changed", "queue://finished", "conversion://started", "conversion://progress", "queue_list", "preset_list",
          "shell://hand-over", "hardware_methods",
        ],
      );
      // Start-up state: idle run display, abitrate off for copy audio, trim editor off.
      const state = await driver.page.evaluate(() => ({
        chip: document.getElementById("chip-state").textContent,
        start: document.getElementById("btn-start").className,
        cancel: document.getElementById("btn-cancel").disabled,
        abitrate: document.getElementById("abitrate").disabled,
        passes: document.getElementById("passes").disabled,
        trim: [document.getElementById("trim-enable").disabled, document.getElementById("trim-handle-start").style.opacity],
        estimate: document.getElementById("est-size").textContent,
      }));
      assert.deepEqual(state, {
        chip: "Stato: Idle",
        start: "btn btn-cta btn-dark",
        cancel: true,
        abitrate: true,
        passes: false,
        trim: [true, "0.4"],
        estimate: "-",
      });
      assert.deepEqual(driver.problems, []);
    } finally {
      await driver.close();
    }
  });
});
