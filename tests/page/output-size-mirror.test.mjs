// The page's mirror of the native arithmetic (target size, picture scale) against the table
// of cases the native tests read too: the form shows what the engine will do. Pure modules,
// run in node itself.

import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { repoRoot } from "../support/page_harness.mjs";
import { keptRateText, megabytesText, planTargetSize, targetBytes } from "../../src/controller/pure/target-size.js";
import { defaultQualityKbps } from "../../src/controller/pure/default-quality-rate.js";
import { planScale } from "../../src/controller/pure/resolution.js";

const CASES = JSON.parse(fs.readFileSync(path.join(repoRoot, "native/tests/data/output_size_cases.json"), "utf8"));

const inputOf = (j) => ({
  targetMb: j.target_mb,
  durationSeconds: j.duration_seconds,
  audioKbps: j.audio_kbps,
  container: j.container,
  outputHeight: j.output_height,
  sourceVideoKbps: j.source_video_kbps ?? null,
  defaultQualityKbps: j.default_quality_kbps ?? null,
});

describe("the page plans sizes and pictures as the engine does", () => {
  it("plans and refuses as the shared table says", () => {
    for (const c of CASES.plans) {
      const plan = planTargetSize(inputOf(c.input));
      if ("refusal" in c) assert.deepEqual(plan, { refusal: c.refusal }, c.name);
      else assert.deepEqual(plan, { videoKbps: c.video_kbps, keptSource: c.kept_source ?? false }, c.name);
      if ("note" in c) assert.equal(keptRateText(inputOf(c.input)), c.note, c.name);
    }
  });

  it("estimates the default quality's rate as the shared table says", () => {
    for (const [codec, pixels, fps, kbps] of CASES.default_quality) {
      assert.equal(defaultQualityKbps(codec, pixels, fps), kbps, JSON.stringify([codec, pixels, fps]));
    }
  });

  it("writes megabytes as the engine does", () => {
    for (const [bytes, text] of CASES.megabytes) assert.equal(megabytesText(bytes), text, String(bytes));
    assert.equal(targetBytes(25), 25_000_000);
  });

  it("scales as the shared table says", () => {
    for (const c of CASES.scales) {
      const p = c.picture;
      const picture = p && { width: p.width, height: p.height, sarNum: p.sar_num, sarDen: p.sar_den, rotation: p.rotation };
      const plan = planScale(picture, c.max_height ?? NaN);
      assert.deepEqual(plan.scaled && [plan.scaled.width, plan.scaled.height], c.scaled, c.name);
      assert.equal(plan.keptSource, c.kept_source, c.name);
      assert.equal(plan.outputHeight, c.output_height, c.name);
    }
  });
});
