// What the window says stays true and readable: a warning that later choices made untrue goes,
// sizes beside the estimate speak its MB, the queue's counts are its rows' states, a changed
// destination says so, a notice the choices make true is said before the start and kept after it,
// and a long message can be read whole.

import { describe, it, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { openPage, pageSuite } from "../support/page_harness.mjs";

const suite = pageSuite({ before, after });

const probe = (duration, size, bitrate, extra = {}) => ({
  value: { duration_seconds: duration, size_bytes: size, bitrate_bps: bitrate, ...extra },
});

describe("what the window says", () => {
  let driver;
  before(async () => {
    driver = await openPage(suite.browser, suite.server);
  });
  afterEach(() => assert.deepEqual(driver.problems, []));
  after(() => driver.close());

  const status = () =>
    driver.page.evaluate(() => {
      const m = document.getElementById("status-message");
      return { text: m.textContent, kind: m.dataset.kind ?? null };
    });
  const typeBitrate = async (kbps) => {
    await driver.page.fill("#vbitrate", String(kbps));
    await driver.settleFrame();
  };

  it("withdraws or recomputes the larger-output warning as the choices and the file change", async () => {
    await driver.load();
    // 10 s at 400 kbps in 491 KB; the form's 2500 kbps makes 2.98 MB.
    await driver.chooseInput("/media/small.mp4", probe(10, 502784, 400000));
    await driver.openPanel("advanced-collapse");
    const larger = (output) => ({ text: `L'output sarà più grande dell'originale (≈ ${output} contro 491 KB)`, kind: "warning" });
    // [step, expected message (null: none of the warning)]
    const steps = [
      ["as chosen", () => null, larger("2.98 MB")],
      ["a higher rate", () => typeBitrate(3000), larger("3.58 MB")],
      ["a lower rate", () => typeBitrate(150), null],
      ["larger again", () => typeBitrate(2500), larger("2.98 MB")],
      ["a size limit", () => driver.page.fill("#target-size", "25"), null],
      ["no limit", () => driver.page.fill("#target-size", ""), larger("2.98 MB")],
      ["another file", () => driver.chooseInput("/media/big.mp4", probe(10, 50000000, 40000000)), null],
      // 2.98 MB against 2.98 MB: nothing worth saying.
      ["sizes that read alike", () => driver.chooseInput("/media/same.mp4", probe(10, 3120000, 2496000)), null],
    ];
    for (const [step, act, expected] of steps) {
      await act();
      await driver.settleFrame();
      const shown = await status();
      if (expected) assert.deepEqual(shown, expected, step);
      else assert.doesNotMatch(shown.text, /più grande/, step);
    }
  });

  it("shows the expected size under a size limit, both in the estimate's MB", async () => {
    await driver.load();
    await driver.chooseInput("/media/in.mp4", probe(60, 30000000, 4000000));
    await driver.openPanel("advanced-collapse");
    await driver.page.fill("#target-size", "25");
    await driver.settleFrame();
    const shown = await driver.text("#est-size");
    const match = /^≈ ([\d.]+) MB, al massimo 23\.8 MB$/.exec(shown);
    assert.ok(match, shown);
    // 25,000,000 bytes are 23.8 MB of 1,048,576: the expected size is under it.
    assert.ok(Number(match[1]) <= 23.8 && Number(match[1]) > 20, shown);
    assert.equal(await driver.text("#status-estimate"), `Stima output: ${shown}`);
  });

  it("names each run going on at once, and one alone as before", async () => {
    await driver.load();
    const run = () => driver.text("#status-run");
    const started = (job, name) =>
      driver.emit("conversion://started", { job_id: job, input_path: `/media/${name}`, output_path: `/out/${name}` }, { job_id: job, queue_item: name });
    const progress = (job, name, percent) => driver.emit("conversion://progress", { percent, out_time_seconds: 1, speed: "1x" }, { job_id: job, queue_item: name });
    // [step, act, status run]
    const steps = [
      ["one", () => started(1, "a.mp4"), "a.mp4 · 0%"],
      ["its progress", () => progress(1, "a.mp4", 45.2), "a.mp4 · 45%"],
      ["a second", () => started(2, "b.mp4"), "2 in corso: a.mp4 45 %, b.mp4 0 %"],
      ["the second's progress", () => progress(2, "b.mp4", 12), "2 in corso: a.mp4 45 %, b.mp4 12 %"],
      ["a third", () => started(3, "c.mp4"), "3 in corso: a.mp4 45 %, b.mp4 12 %, c.mp4 0 %"],
      ["the first ends", () => driver.emit("conversion://done", "Conversione completata", { job_id: 1, queue_item: "a.mp4" }), "2 in corso: b.mp4 12 %, c.mp4 0 %"],
      ["the third fails", () => driver.emit("conversion://error", "x", { job_id: 3, queue_item: "c.mp4" }), "b.mp4 · 12%"],
    ];
    for (const [step, act, expected] of steps) {
      await act();
      assert.equal(await run(), expected, step);
    }
  });

  it("marks a changed destination as a changed preset, and proposes its copy's name without its label", async () => {
    const light = {
      name: "Condivisione leggera (MP4, 720p, 25 MB)",
      settings: { container: "mp4", vcodec: "h264", acodec: "aac", vbitrate: "", abitrate: "128", rcmode: "vbr", passes: "2", "target-size": "25", resolution: "720" },
    };
    await driver.load({ answers: { preset_list: [{ value: { presets: [], destinations: [light], notice: null } }] } });
    await driver.chooseInput("/media/in.mp4", probe(60, 30000000, 4000000));
    await driver.openPanel("advanced-collapse");
    await driver.page.selectOption("#destination-select", light.name);
    await driver.settleFrame();
    const shown = () =>
      driver.page.evaluate(() => {
        const select = document.getElementById("destination-select");
        return [select.options[select.selectedIndex].textContent, select.dataset.modified];
      });
    // [step, act, option's text, data-modified]
    const steps = [
      ["as chosen", async () => {}, light.name, "false"],
      ["another size", () => driver.page.fill("#target-size", "50"), `${light.name} (modificato)`, "true"],
      ["and another resolution", () => driver.page.selectOption("#resolution", "1080"), `${light.name} (modificato)`, "true"],
      ["both back", async () => {
        await driver.page.fill("#target-size", "25");
        await driver.page.selectOption("#resolution", "720");
      }, light.name, "false"],
      ["a control it does not set", () => driver.page.selectOption("#hw", "none"), light.name, "false"],
      ["its codec", () => driver.page.selectOption("#vcodec", "hevc"), `${light.name} (modificato)`, "true"],
    ];
    for (const [step, act, text, modified] of steps) {
      await act();
      await driver.settleFrame();
      assert.deepEqual(await shown(), [text, modified], step);
    }
    await driver.page.click("#btn-preset-save");
    await driver.page.waitForSelector("#preset-modal.show", { state: "visible" });
    assert.equal(await driver.value("#preset-name"), "Condivisione leggera (copia)");
  });

  for (const viewport of [{ width: 1100, height: 850 }, { width: 720, height: 560 }]) {
    it(`shows a long message whole at ${viewport.width} x ${viewport.height}`, async () => {
      await driver.load({ viewport });
      const folder = "/home/utente/Video/" + "una-cartella-con-un-nome-davvero-lungo/".repeat(4);
      const text = `${folder}film.mp4: Invalid data found when processing input (ffmpeg terminato con codice: exit status: 1) — ${"parola ".repeat(30)}fine`;
      await driver.emit("conversion://error", text);
      // The page keeps room for the line as it grows.
      await driver.page.waitForFunction(
        () => getComputedStyle(document.documentElement).getPropertyValue("--status-line-height") === `${document.getElementById("status-line").getBoundingClientRect().height}px`,
      );
      const seen = await driver.page.evaluate(() => {
        const message = document.getElementById("status-message");
        const words = message.querySelector(".status-message-text");
        const line = document.getElementById("status-line").getBoundingClientRect();
        return {
          text: words.textContent,
          // Nothing reaches past the line's width; what passes its height can be scrolled to.
          clippedAcross: message.scrollWidth > message.clientWidth + 1,
          readable: message.scrollHeight <= message.clientHeight + 1 || getComputedStyle(message).overflowY === "auto",
          lineInView: line.bottom <= window.innerHeight + 1 && line.top >= 0,
          room: getComputedStyle(document.documentElement).getPropertyValue("--status-line-height") === `${line.height}px`,
        };
      });
      assert.deepEqual(seen, { text, clippedAcross: false, readable: true, lineInView: true, room: true });
    });
  }

  it("says the tone mapping before the start as the codec makes it true, and keeps it in the line that tells the end", async () => {
    await driver.load();
    const hdr = { index: 0, kind: "video", codec: "hevc", width: 320, height: 240, frame_rate: 25, dynamic_range: "pq", bit_depth: 10 };
    await driver.chooseInput("/media/hdr.mkv", probe(10, 5000000, 4000000, { streams: [hdr] }));
    await driver.script("dialog.save", [{ value: "/out/hdr.mp4" }]);
    await driver.page.click("#btn-output");
    await driver.page.waitForFunction(() => document.getElementById("output-path").value === "/out/hdr.mp4");
    await driver.openPanel("advanced-collapse");
    const toneMapped = { text: "HDR convertito in SDR: H.264 non conserva l'HDR", kind: "warning" };
    // [step, act, expected message (null: not the notice)]
    const steps = [
      ["H.264 chosen", async () => {}, toneMapped],
      ["HEVC keeps it", () => driver.page.selectOption("#vcodec", "hevc"), null],
      ["H.264 again", () => driver.page.selectOption("#vcodec", "h264"), toneMapped],
    ];
    for (const [step, act, expected] of steps) {
      await act();
      await driver.settleFrame();
      const shown = await status();
      if (expected) assert.deepEqual(shown, expected, step);
      else assert.doesNotMatch(shown.text, /HDR/, step);
    }
    await driver.page.click("#btn-start");
    await driver.waitForInvocations("start_conversion", 1);
    const notice = toneMapped.text;
    await driver.emit("conversion://started", { job_id: 4, input_path: "/media/hdr.mkv", output_path: "/out/hdr.mp4", encoder: "libx264", notice }, { job_id: 4 });
    assert.deepEqual(await status(), toneMapped);
    await driver.emit("conversion://done", "Conversione completata", { job_id: 4 });
    assert.deepEqual(await status(), { text: "Conversione completata: hdr.mp4 · HDR convertito in SDR", kind: "success" });
  });

  it("refuses before asking to replace the output, and asks about an unreadable file before that", async () => {
    await driver.load({ defaults: { output_exists: { value: true } } });
    const questionShown = () => driver.page.evaluate(() => document.getElementById("confirm-modal").classList.contains("show"));
    await driver.chooseInput("/media/in.mp4", probe(60, 30000000, 4000000));
    await driver.openPanel("advanced-collapse");
    // [case, set the form, what the line says, set it back]
    const refusals = [
      ["an unreachable size", () => driver.page.fill("#target-size", "0.01"), /^Errore avvio: Dimensione massima non raggiungibile: /, () => driver.page.fill("#target-size", "")],
      ["two passes without a bitrate", async () => {
        await driver.page.fill("#vbitrate", "");
        await driver.page.selectOption("#passes", "2");
      }, /^Errore avvio: Per 2 pass è necessario impostare un bitrate video$/, () => driver.page.fill("#vbitrate", "2500")],
    ];
    for (const [name, set, said, reset] of refusals) {
      await set();
      await driver.page.click("#btn-start");
      await driver.page.waitForFunction(() => document.getElementById("status-message").dataset.kind === "error");
      assert.match((await status()).text, said, name);
      assert.equal(await questionShown(), false, name);
      await reset();
    }
    assert.deepEqual(await driver.invocations("start_conversion"), []);

    // An unreadable file: asked first, then (once the user goes on) the output.
    await driver.chooseInput("/media/cut.mp4", probe(null, 1000, null));
    const answer = async (button) => {
      await driver.page.waitForSelector("#confirm-modal.show", { state: "visible" });
      const question = await driver.text("#confirm-modal-text");
      await driver.page.click(button);
      await driver.page.waitForSelector("#confirm-modal", { state: "hidden" });
      return question;
    };
    await driver.page.click("#btn-start");
    assert.equal(await answer("#btn-confirm-cancel"), "Il file non sembra un video leggibile: non se ne ricava la durata. Convertirlo comunque?");
    assert.equal((await status()).text, "Conversione non avviata: cut.mp4");
    await driver.page.click("#btn-start");
    await answer("#btn-confirm-ok");
    // The second question follows the first's answer while that dialog is still closing.
    assert.equal(await answer("#btn-confirm-ok"), "Il file cut_MavrixConverted.mp4 esiste già. Sostituirlo?");
    await driver.waitForInvocations("start_conversion", 1);
  });
});
