// The real export samples damaged at random, many times over, through each reader: every run
// ends in a record list or in one failure text, never in an exception of another kind or a hang.
import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";
import { installFastPapa, readWith, sampleFiles, samplesFolder, silenceConsole } from "./support/import_files.mjs";

const dom = installDom();
installFastPapa();
const { default: ImportReport } = await import("../../web/js/import_report.js");
const readers = await import("../../web/js/imports.js");

const samples = sampleFiles();
const skip = samples === null ? `no sample folder at ${samplesFolder}` : false;
const sample = (name) => samples.find((file) => file.name === name).text;

let written;
beforeEach(() => {
  written = silenceConsole();
});
afterEach(() => written.restore());
after(() => dom.window.close());

// Small, seeded and fast: the same damage every run, so a failure can be replayed.
function mulberry32(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function mutate(text, random) {
  const below = (n) => Math.floor(random() * n);
  let bytes = Buffer.from(text, "utf8");
  for (let step = 0, steps = 1 + below(3); step < steps; step += 1) {
    const kind = below(3);
    if (kind === 0) {
      // Flip a few bytes to any value, quotes and braces included.
      const copy = Buffer.from(bytes);
      for (let flips = 1 + below(4); flips > 0 && copy.length > 0; flips -= 1) {
        copy[below(copy.length)] = below(256);
      }
      bytes = copy;
    } else if (kind === 1) {
      // Cut: the file ends early, or a stretch of it is gone.
      const start = below(bytes.length + 1);
      const end = random() < 0.5 ? bytes.length : start + below(bytes.length - start + 1);
      bytes = Buffer.concat([bytes.subarray(0, start), bytes.subarray(end)]);
    } else {
      const lines = bytes.toString("latin1").split("\n");
      const at = below(lines.length);
      lines.splice(at, 0, ...Array(1 + below(3)).fill(lines[at]));
      bytes = Buffer.from(lines.join("\n"), "latin1");
    }
  }
  // The platform hands the page text: bytes that are not UTF-8 arrive as replacement characters.
  return bytes.toString("utf8");
}

function settleWithin(promise, milliseconds) {
  let timer;
  const expiry = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ hung: true }), milliseconds);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

const MUTATIONS = 10000;

describe("damaged exports", { skip }, () => {
  const snapshotOfSamples = () => {
    const records = JSON.parse(sample("bitwarden-json__pass-import__bitwarden.json")).items.map((item, index) => ({
      id: index + 1,
      decrypted: { name: item.name, userName: item.login?.username ?? "", password: item.login?.password ?? "", notes: item.notes ?? "", tags: ["a", "b"] },
    }));
    return JSON.stringify({ formatVersion: 1, exportedAt: "2026-12-14T18:30:13+00:00", appVersion: "0.1.0", mode: "local", records }, null, 2);
  };
  const plans = [
    { reader: "importBitwardenJSONFile", sources: () => samples.filter(({ name }) => name.endsWith(".json")).map(({ text }) => text), seed: 1 },
    { reader: "importOnePasswordCSVFile", sources: () => samples.filter(({ name }) => name.endsWith(".csv")).map(({ text }) => text), seed: 2 },
    { reader: "importVantorellSnapshotJSONFile", sources: () => [snapshotOfSamples()], seed: 3 },
  ];
  for (const { reader, sources, seed } of plans) {
    test(`${MUTATIONS} damaged files through ${reader} each end in records or one failure text`, async () => {
      const random = mulberry32(seed);
      const texts = sources();
      const outcomes = { records: 0, failures: 0 };
      for (let index = 0; index < MUTATIONS; index += 1) {
        const damaged = mutate(texts[index % texts.length], random);
        const result = await settleWithin(readWith(readers[reader], damaged, ImportReport), 2000);
        const replay = `mutation ${index} (seed ${seed}): ${JSON.stringify(damaged.slice(0, 200))}`;
        assert.ok(!result.hung, `no answer within 2 s for ${replay}`);
        if (result.records !== undefined) {
          assert.ok(Array.isArray(result.records) && result.records.every((record) => record !== null && typeof record === "object"), replay);
          outcomes.records += 1;
        } else {
          assert.match(result.failure, /^Error: \S/, replay);
          outcomes.failures += 1;
        }
        written.length = 0;
      }
      // Both ends are reached: damage that still reads, and damage that is refused.
      assert.ok(outcomes.records > 0 && outcomes.failures > 0, JSON.stringify(outcomes));
    });
  }
});
