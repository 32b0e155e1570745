import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";
import { bytesOf, installFastPapa, readWith, silenceConsole } from "./support/import_files.mjs";

const dom = installDom();
const { default: ImportReport } = await import("../../web/js/import_report.js");
const { default: RecordImportExecutor } = await import("../../web/js/record_import_executor.js");
const { importBitwardenJSONFile, importOnePasswordCSVFile, importVantorellSnapshotJSONFile } = await import(
  "../../web/js/imports.js"
);

// A UTF-16 code unit of a surrogate pair without its other half (read per code unit: no u flag).
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

let written;
beforeEach(() => {
  written = silenceConsole();
});
afterEach(() => written.restore());
after(() => dom.window.close());

// A record access that answers each creation only when the test lets it, so that the order of
// calls and answers is visible; `failing` names the records whose creation is refused.
function recordAccess({ failing = [], list = [], listFails = false } = {}) {
  const events = [];
  let inFlight = 0;
  return {
    events,
    async create(record) {
      inFlight += 1;
      events.push(["create", structuredClone(record), inFlight]);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      if (failing.includes(record.name)) {
        throw "Failed to store record. Cause: disk full";
      }
      return { id: events.length, data: "ab", hasURL: false, name: record.name };
    },
    async getAll() {
      events.push(["getAll"]);
      if (listFails) throw "no list";
      return list;
    },
  };
}

function run({ existing = [], records, ignore = true, access = recordAccess() }) {
  const report = new ImportReport();
  const executor = new RecordImportExecutor(access, existing.map((name, id) => ({ id, name, tags: [], hasURL: false, data: "" })),
    records.map((name) => (typeof name === "string" ? { id: `x-${name}`, name, password: "p" } : name)), "k".repeat(64), report, ignore);
  const progress = [];
  const order = [];
  executor.addProgressListener((event) => {
    progress.push(event.detail.percentage);
    order.push(`progress ${event.detail.percentage}`);
  });
  executor.addCompletionListener((event) => {
    assert.equal(event.detail.report, report);
    order.push("completion");
  });
  report.addEventListener("log", (event) => order.push(event.detail.message));
  return { report, executor, progress, order, access, done: executor.import() };
}

describe("name clashes", () => {
  const cases = [
    {
      name: "ignore drops a record named like a listed one after trimming both, with its alert",
      existing: [" Mail ", "Bank"], records: ["Mail  ", "mail", "Other"], ignore: true,
      created: ["mail", "Other"], alerts: ["The Mail   entry already exists. Record will be ignored."],
    },
    {
      name: "rename adds (1), or (2) when (1) is listed too",
      existing: ["Mail", "Mail (1)", "Bank"], records: ["Mail", "Bank"], ignore: false,
      created: ["Mail (2)", "Bank (1)"],
      alerts: ["The Mail entry already exists. Record will be renamed.", "The Bank entry already exists. Record will be renamed."],
    },
    {
      name: "names from the same file or given by renaming do not count as taken",
      existing: ["A"], records: ["A", "A (1)", "A"], ignore: false,
      created: ["A (1)", "A (1)", "A (1)"],
      alerts: ["The A entry already exists. Record will be renamed.", "The A entry already exists. Record will be renamed."],
    },
    {
      name: "a renamed record keeps its name unchanged before the number",
      existing: [" Pad "], records: [" Pad"], ignore: false, created: [" Pad (1)"],
      alerts: ["The  Pad entry already exists. Record will be renamed."],
    },
    {
      name: "a record without a text name is never a clash",
      existing: ["null"], records: [{ id: "n", name: null }], ignore: true, created: [null],
    },
  ];
  for (const { name, existing, records, ignore, created, alerts = [] } of cases) {
    test(name, async () => {
      const { report, access, done } = run({ existing, records, ignore });
      await done;
      assert.deepEqual(access.events.filter(([kind]) => kind === "create").map(([, record]) => record.name), created);
      assert.deepEqual(report.lineItems.filter(({ level }) => level === "alert").map(({ message }) => message), alerts);
    });
  }
});

describe("the run", () => {
  test("creates one at a time without ids, logs each step, then 100, completion, the last line and the list", async () => {
    const list = [{ id: 1, name: "A" }];
    const { report, access, progress, order, done } = run({ records: ["A", "B", "C", "D"], access: recordAccess({ list }) });
    assert.equal(report.status, "active");
    assert.equal(await done, report);
    const creations = access.events.filter(([kind]) => kind === "create");
    assert.deepEqual(creations.map(([, record, inFlight]) => [record.name, "id" in record, inFlight]),
      [["A", false, 1], ["B", false, 1], ["C", false, 1], ["D", false, 1]]);
    assert.deepEqual(progress, [25, 50, 75, 100, 100]);
    assert.deepEqual(order, [
      "Importing the A entry.", "Successfully imported the A entry.", "progress 25",
      "Importing the B entry.", "Successfully imported the B entry.", "progress 50",
      "Importing the C entry.", "Successfully imported the C entry.", "progress 75",
      "Importing the D entry.", "Successfully imported the D entry.", "progress 100",
      "progress 100", "completion", "Import completed.",
    ]);
    assert.equal(access.events.at(-1)[0], "getAll");
    assert.equal(report.status, "completed");
    assert.equal(report.result, list);
  });

  const roundings = [
    { total: 3, expected: [33, 67, 100] },
    { total: 8, expected: [13, 25, 38, 50, 63, 75, 88, 100] },
    { total: 200, first: 1, second: 1 },
  ];
  for (const { total, expected, first, second } of roundings) {
    test(`progress of ${total} records rounds to the nearest, halves up`, async () => {
      const names = Array.from({ length: total }, (_, index) => `R${index}`);
      const { progress, done } = run({ records: names });
      await done;
      if (expected) assert.deepEqual(progress, [...expected, 100]);
      else assert.deepEqual(progress.slice(0, 2), [first, second]);
    });
  }

  test("a failed creation is logged as an error line and the next record is still created", async () => {
    const { report, access, progress, done } = run({ records: ["A", "Bad", "C"], access: recordAccess({ failing: ["Bad"] }) });
    await done;
    assert.deepEqual(access.events.filter(([kind]) => kind === "create").map(([, record]) => record.name), ["A", "Bad", "C"]);
    assert.deepEqual(report.lineItems.filter(({ level }) => level === "error").map(({ message }) => message),
      ["Failed to import the Bad entry. Cause: Failed to store record. Cause: disk full"]);
    assert.deepEqual(progress, [33, 67, 100, 100]);
  });

  test("no usable records: 100, completion and the last line all the same", async () => {
    const { order, access, done } = run({ existing: ["A"], records: ["A"], ignore: true });
    await done;
    assert.deepEqual(order, ["The A entry already exists. Record will be ignored.", "progress 100", "completion", "Import completed."]);
    assert.deepEqual(access.events, [["getAll"]]);
  });

  test("a list that cannot be read at the end still completes the report", async () => {
    const { report, done } = run({ records: ["A"], access: recordAccess({ listFails: true }) });
    await done;
    assert.equal(report.status, "completed");
    assert.equal(report.result, null);
    assert.equal(report.lineItems.at(-1).message, "Import completed.");
  });
});

describe("import report", () => {
  test("each line goes to the console, the lines, then its level's listeners and then the log listeners", () => {
    const report = new ImportReport();
    const heard = [];
    for (const type of ["log", "info", "alert", "error"]) {
      report.addEventListener(type, (event) => heard.push([type, event.type, event.detail]));
    }
    report.write("one");
    report.writeAlert("two");
    report.writeError("three");
    assert.deepEqual(heard, [
      ["info", "info", { level: "info", message: "one" }], ["log", "info", { level: "info", message: "one" }],
      ["alert", "alert", { level: "alert", message: "two" }], ["log", "alert", { level: "alert", message: "two" }],
      ["error", "error", { level: "error", message: "three" }], ["log", "error", { level: "error", message: "three" }],
    ]);
    assert.deepEqual(report.lineItems.map(({ level, message }) => [level, message]), [["info", "one"], ["alert", "two"], ["error", "three"]]);
    for (const { timestamp } of report.lineItems) {
      assert.match(timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    }
    assert.deepEqual([...written], [["info", "one"], ["warn", "two"], ["error", "three"]]);
  });

  test("an unknown event type is refused with a console warning", () => {
    const report = new ImportReport();
    let calls = 0;
    report.addEventListener("progress", () => (calls += 1));
    report.write("x");
    assert.equal(calls, 0);
    assert.deepEqual(written[0], ["warn", "Unknown event type progress requested for import report."]);
  });
});

describe("text that is not Unicode", () => {
  installFastPapa();
  const surrogateAlert = (name) =>
    `The ${name} entry held a lone surrogate (text that is not valid Unicode); it was replaced by U+FFFD.`;
  const byteAlert = (name) => `The ${name} entry holds U+FFFD where the file's bytes were not valid UTF-8 text.`;
  const bitwarden = (login, notes) =>
    `{"folders":[],"items":[{"type":1,"name":"Mail","notes":${notes},"login":${login}},` +
    `{"type":1,"name":"Fine","login":{"username":"u","password":"p"}}]}`;
  const cases = [
    {
      what: "a lone low surrogate in a Bitwarden password",
      reader: importBitwardenJSONFile,
      text: bitwarden('{"username":"me","password":"pa\\udc00ss"}', "null"),
      expected: { name: "Mail", password: "pa\uFFFDss" },
      alerts: [surrogateAlert("Mail")],
    },
    {
      what: "a high surrogate at the end of a Bitwarden note and one in a snapshot's history",
      reader: importVantorellSnapshotJSONFile,
      text: '{"formatVersion":1,"records":[{"decrypted":{"name":"Bank","notes":"end\\ud83d",' +
        '"passwordHistory":[{"changed":"x","password":"\\udfff\\ud83d"}],"tags":[]}},' +
        '{"decrypted":{"name":"Fine","notes":"\\ud83d\\ude00","tags":[]}}]}',
      expected: { name: "Bank", notes: "end\uFFFD", passwordHistory: [{ changed: "x", password: "\uFFFD\uFFFD" }] },
      alerts: [surrogateAlert("Bank")],
    },
    {
      what: "a surrogate in a member name of a snapshot record",
      reader: importVantorellSnapshotJSONFile,
      text: '{"formatVersion":1,"records":[{"decrypted":{"name":"Odd","x\\udc01":"v","tags":[]}},' +
        '{"decrypted":{"name":"Fine","tags":[]}}]}',
      expected: { name: "Odd", "x\uFFFD": "v" },
      alerts: [surrogateAlert("Odd")],
    },
    {
      what: "bytes that were not UTF-8 in a 1Password CSV (read as U+FFFD)",
      reader: importOnePasswordCSVFile,
      text: bytesOf("Title,Username,Password\nShop,me,caf", 0xe9, "\nFine,u,p\n"),
      expected: { name: "Shop", password: "caf\uFFFD" },
      alerts: [byteAlert("Shop")],
    },
    // A U+FFFD that the file holds (its three bytes EF BF BD) is a character like any other.
    {
      what: "a U+FFFD that a Bitwarden note holds as a character",
      reader: importBitwardenJSONFile,
      text: bitwarden('{"username":"me","password":"p"}', '"broken \uFFFD glyph"'),
      expected: { name: "Mail", notes: "broken \uFFFD glyph" },
      alerts: [],
    },
    {
      what: "a held U+FFFD in one snapshot record and a byte that is not UTF-8 in the other",
      reader: importVantorellSnapshotJSONFile,
      text: bytesOf('{"formatVersion":1,"records":[{"decrypted":{"name":"Mail","notes":"held \uFFFD","tags":[]}},',
        '{"decrypted":{"name":"Fine","notes":"bad ', 0xff, '","tags":[]}}]}'),
      expected: { name: "Mail", notes: "held \uFFFD" },
      alerts: [byteAlert("Fine")],
    },
    {
      what: "both kinds in one 1Password row, the held one in its name",
      reader: importOnePasswordCSVFile,
      text: bytesOf("Title,Username,Password\nShop \uFFFD,me,caf", 0xc3, "\nFine,u,p\n"),
      expected: { name: "Shop \uFFFD", password: "caf\uFFFD" },
      alerts: [byteAlert("Shop \uFFFD")],
      lines: ["Found the Shop \uFFFD entry."],
    },
    {
      what: "a held U+FFFD in a file whose bytes cannot be read as such (it counts as replaced)",
      reader: importOnePasswordCSVFile,
      text: { bytes: bytesOf("Title,Username,Password\nShop,me,caf\uFFFD\nFine,u,p\n"), unreadableBytes: true },
      expected: { name: "Shop", password: "caf\uFFFD" },
      alerts: [byteAlert("Shop")],
    },
  ];
  for (const { what, reader, text, expected, alerts, lines = [] } of cases) {
    test(`${what} is imported with U+FFFD${alerts.length > 0 ? " and a warning line" : " and no warning"}`, async () => {
      const { records, failure, lines: readerLines } = await readWith(reader, text, ImportReport);
      assert.equal(failure, undefined);
      for (const line of lines) {
        assert.ok(readerLines.some(([, message]) => message === line), line);
      }
      const sent = [];
      const access = {
        async create(record) {
          sent.push(JSON.stringify(record));
          return { id: sent.length, data: "ab", hasURL: false, name: record.name };
        },
        async getAll() {
          return [];
        },
      };
      const report = new ImportReport();
      await new RecordImportExecutor(access, [], records, "k".repeat(64), report, true).import();
      assert.equal(sent.length, 2);
      // What reaches the backend is Unicode throughout: no lone surrogate escape is left.
      for (const json of sent) {
        assert.ok(!LONE_SURROGATE.test(json) && !/\\u[dD][89a-fA-F]/.test(json), json);
      }
      const created = JSON.parse(sent[0]);
      for (const [key, value] of Object.entries(expected)) {
        assert.deepEqual(created[key], value, key);
      }
      assert.deepEqual(report.lineItems.filter(({ level }) => level === "alert").map(({ message }) => message), alerts);
      assert.deepEqual(report.lineItems.filter(({ level }) => level === "error"), []);
    });
  }
});
