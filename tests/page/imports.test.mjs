import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, loadPageScript } from "./support/dom.mjs";
import { readWith, silenceConsole } from "./support/import_files.mjs";

const dom = installDom();
loadPageScript(dom, "node_modules/papaparse/papaparse.min.js");
const { default: ImportReport } = await import("../../web/js/import_report.js");
const readers = await import("../../web/js/imports.js");
const PATH = "/home/user/export.file";

let written;
beforeEach(() => {
  written = silenceConsole();
});
afterEach(() => written.restore());
after(() => dom.window.close());

const bitwarden = (text) => readWith(readers.importBitwardenJSONFile, text, ImportReport, PATH);
const onePassword = (text) => readWith(readers.importOnePasswordCSVFile, text, ImportReport, PATH);
const snapshot = (text) => readWith(readers.importVantorellSnapshotJSONFile, text, ImportReport, PATH);

function bitwardenFile({ folders = [{ id: "f1", name: "Work" }], items }) {
  const file = { encrypted: false, items };
  if (folders !== undefined) file.folders = folders;
  return JSON.stringify(file);
}

function login(name, login = {}, extra = {}) {
  return { id: `id-${name}`, type: 1, name, notes: null, folderId: null, login: { uris: [], ...login }, ...extra };
}

describe("Bitwarden reader", () => {
  const cases = [
    {
      name: "login items become records, members in order; notes, cards and identities pass without a line",
      items: [
        { id: "n", type: 2, name: "A note", notes: "secret", secureNote: { type: 0 } },
        login("Mail", { username: " me ", password: " pw ", uris: [{ uri: "https://a.example" }, { uri: "https://b.example" }] },
          { notes: "line 1\nline 2", folderId: "f1" }),
        { id: "c", type: 3, name: "Card", card: {} },
        { id: "i", type: 4, name: "Me", identity: {} },
      ],
      records: [{ id: "id-Mail", name: "Mail", notes: "line 1\nline 2", password: " pw ", tags: ["Work"], userName: " me ", url: "https://a.example" }],
      lines: [["info", "Found the Mail entry."], ["info", `Read 1 records from the '${PATH}' file.`]],
    },
    {
      name: "an empty uris list gives no url member; nulls stay null",
      items: [login("Bare", { username: null, password: null })],
      records: [{ id: "id-Bare", name: "Bare", notes: null, password: null, tags: [], userName: null }],
    },
    {
      name: "a login without any uris member is a login without an address",
      items: [{ id: "x", type: 1, name: "No uris", notes: "n", login: { username: "u", password: "p" } }],
      records: [{ id: "x", name: "No uris", notes: "n", password: "p", tags: [], userName: "u" }],
    },
    {
      name: "a folder id not among the folders, a null one and one whose folder has an empty name give no tag",
      folders: [{ id: "f1", name: "Work" }, { id: "f2", name: "" }],
      items: [login("Lost", {}, { folderId: "gone" }), login("Loose", {}, { folderId: null }), login("Blank", {}, { folderId: "f2" })],
      records: ["Lost", "Loose", "Blank"].map((name) => ({ id: `id-${name}`, name, notes: null, password: undefined, tags: [], userName: undefined })),
    },
    {
      name: "a file without login items reads as no records",
      items: [{ id: "n", type: 2, name: "Only a note" }],
      records: [],
      lines: [["info", `Read 0 records from the '${PATH}' file.`]],
    },
  ];
  for (const { name, folders, items, records, lines } of cases) {
    test(name, async () => {
      const result = await bitwarden(bitwardenFile({ folders, items }));
      assert.equal(result.failure, undefined);
      assert.deepEqual(result.records.map((record) => Object.keys(record)), records.map((record) => Object.keys(record).filter((key) => key !== "url" || "url" in record)));
      assert.deepEqual(JSON.parse(JSON.stringify(result.records)), JSON.parse(JSON.stringify(records)));
      if (lines) assert.deepEqual(result.lines, lines);
    });
  }

  const parse = "Failed to parse the Bitwarden JSON file. Cause: ";
  const read = "Failed to read the Bitwarden JSON file. Cause: ";
  const failures = [
    {
      name: "a file without folders (an organisation export) says what is missing",
      text: JSON.stringify({ collections: [], items: [login("A")] }),
      cause: 'Error: The file has no "folders" list. Only an unencrypted export of a personal vault can be imported; an organisation export, which lists "collections" instead, cannot.',
    },
    { name: "a file without items", text: JSON.stringify({ folders: [] }), cause: 'Error: The file has no "items" list.' },
    { name: "a login item without its login object", text: bitwardenFile({ items: [{ type: 1, name: "A" }] }), cause: 'Error: The login item at index 0 has no "login" object.' },
    { name: "uris that is not a list", text: bitwardenFile({ items: [login("A", { uris: "https://x" })] }), cause: 'Error: The login item at index 0 has a "uris" member that is not a list.' },
    { name: "text that is not JSON", text: "{ not json", cause: /^SyntaxError: / },
    { name: "a top level that is not an object", text: "[]", cause: /^Error: The file has no "folders" list/ },
  ];
  for (const { name, text, cause } of failures) {
    test(`fails whole: ${name}`, async () => {
      const result = await bitwarden(text);
      assert.equal(result.records, undefined);
      const causeText = result.failure.slice(`Error: ${parse}`.length);
      if (cause instanceof RegExp) assert.match(causeText, cause);
      else assert.equal(causeText, cause);
      assert.ok(result.failure.startsWith(`Error: ${parse}`));
      // Both layers write their line: the parse failure, then the read failure quoting it.
      assert.deepEqual(result.lines.filter(([level]) => level === "error"), [
        ["error", `${parse}${causeText}`],
        ["error", `${read}Error: ${parse}${causeText}`],
      ]);
    });
  }

  test("a file the platform refuses fails with the platform's text", async () => {
    const report = new ImportReport();
    const failure = await readers.importBitwardenJSONFile("/not/picked.json", report).catch((error) => error);
    assert.equal(failure, "Not allowed: path /not/picked.json");
    assert.deepEqual(report.lineItems.map(({ message }) => message), [`${read}Not allowed: path /not/picked.json`]);
  });
});

describe("1Password reader", () => {
  const header = "Title,Username,Password,Website,Notes,Tags,Archived Status,One-Time Password";
  const cases = [
    {
      name: "a byte-order mark and a header ' Title ' in any case are recognised; cells trimmed but the password",
      text: "\uFEFF Title ,USERNAME,password,Website,Notes,TAGS\r\n  Mail  , me ,  pw  , https://a.example , hello ,\" a, ,b \"\r\n",
      records: [{ name: "Mail", userName: "me", password: "  pw  ", url: "https://a.example", notes: "hello", tags: ["a", "b"] }],
      lines: [["info", "Found the Mail entry."], ["info", `Read 1 records from 1Password CSV '${PATH}'.`]],
    },
    {
      name: "archived yes, YES, True, 1 and y are skipped with their alert; no and false are kept",
      text: `${header}\nA,,,,,,yes,\nB,,,,,,YES,\nC,,,,,,True,\nD,,,,,, 1 ,\nE,,,,,,y,\nF,,,,,,no,\nG,,,,,,false,\n`,
      names: ["F", "G"],
      alerts: ["A", "B", "C", "D", "E"].map((name) => `Skipped archived entry: ${name}.`),
    },
    {
      name: "a one-time password goes after the notes and one empty line, or stands alone",
      text: `${header}\nWith notes,,,,"line 1\nline 2",,, otpauth://totp/x \nWithout,,,,,,,123456\n`,
      notes: ["line 1\nline 2\n\nTOTP (imported from 1Password): otpauth://totp/x", "TOTP (imported from 1Password): 123456"],
    },
    {
      name: "a row with a blank title is skipped with its alert; empty rows vanish; a short row reads as empty cells",
      text: `${header}\n   ,u,p\n\n , , \nShort,only\n`,
      records: [{ name: "Short", userName: "only", password: "", url: "", notes: "", tags: [] }],
      alerts: ["Skipped a row with an empty Title."],
    },
    {
      name: "the export's own spellings url, archived and otpauth are read when the named columns are absent",
      text: "Title,URL,Archived,OTPAuth\nKept, https://k.example ,false,otp-1\nGone,,true,\n",
      records: [{ name: "Kept", userName: "", password: "", url: "https://k.example", notes: "TOTP (imported from 1Password): otp-1", tags: [] }],
      alerts: ["Skipped archived entry: Gone."],
    },
    {
      name: "Url in mixed case counts too",
      text: "title,Url\nA,https://a.example\n",
      urls: ["https://a.example"],
    },
    {
      name: "where both spellings are present the named columns win",
      text: "Title,Website,URL,Archived Status,Archived,One-Time Password,OTPAuth\nA,https://named,https://other,no,true,,otp-other\n",
      records: [{ name: "A", userName: "", password: "", url: "https://named", notes: "", tags: [] }],
    },
  ];
  for (const { name, text, records, lines, names, alerts, notes, urls } of cases) {
    test(name, async () => {
      const result = await onePassword(text);
      assert.equal(result.failure, undefined);
      if (records) {
        assert.deepEqual(result.records, records);
        assert.deepEqual(result.records.map((record) => Object.keys(record)), records.map(() => ["name", "userName", "password", "url", "notes", "tags"]));
      }
      if (lines) assert.deepEqual(result.lines, lines);
      if (names) assert.deepEqual(result.records.map((record) => record.name), names);
      if (notes) assert.deepEqual(result.records.map((record) => record.notes), notes);
      if (urls) assert.deepEqual(result.records.map((record) => record.url), urls);
      if (alerts) assert.deepEqual(result.lines.filter(([level]) => level === "alert").map(([, message]) => message), alerts);
    });
  }

  const failures = [
    { name: "a quote error", text: 'Title,Password\n"Open,pw\nB,2\n', failure: /^Error: (Quoted field unterminated|Trailing quote on quoted field is malformed)$/ },
    { name: "no title column", text: "Name,Password\nA,b\n", failure: "Error: This file does not look like a 1Password CSV export (missing Title column)." },
    { name: "an empty file", text: "", failure: "Error: This file does not look like a 1Password CSV export (missing Title column)." },
  ];
  for (const { name, text, failure } of failures) {
    test(`fails: ${name}`, async () => {
      const result = await onePassword(text);
      if (failure instanceof RegExp) assert.match(result.failure, failure);
      else assert.equal(result.failure, failure);
      assert.deepEqual(result.lines.at(-1), ["error", `Failed to import 1Password CSV file. Cause: ${result.failure}`]);
    });
  }

  test("without the CSV parser in the page it fails before reading", async () => {
    const papa = window.Papa;
    delete window.Papa;
    try {
      const result = await onePassword("Title\nA\n");
      assert.equal(result.failure, "Error: CSV parser is not available (Papa Parse failed to load).");
      assert.deepEqual(result.lines, [["error", "CSV parser is not available (Papa Parse failed to load)."]]);
    } finally {
      window.Papa = papa;
    }
  });
});

describe("snapshot reader", () => {
  const document = (records, extra = {}) => JSON.stringify({ formatVersion: 1, exportedAt: "2026-12-14T18:30:13+00:00", appVersion: "0.1.0", mode: "local", records, ...extra });

  test("records are deep copies of decrypted with every member; tags that are not a list become empty", async () => {
    const history = [{ changed: "2026-01-01T00:00:00.000Z", password: "old" }];
    const result = await snapshot(document([
      { id: 4, decrypted: { name: "Mail", userName: "me", password: "pw", url: "", tags: ["Work"], notes: "a\nb", passwordHistory: history, vantorell: { ownerId: "o-1" }, extra: { deep: [1] } } },
      { id: 9, decrypted: { name: " Bank ", tags: "" } },
      { id: 10, decrypted: { name: "No tags" } },
    ]));
    assert.deepEqual(result.records, [
      { name: "Mail", userName: "me", password: "pw", url: "", tags: ["Work"], notes: "a\nb", passwordHistory: history, vantorell: { ownerId: "o-1" }, extra: { deep: [1] } },
      { name: " Bank ", tags: [] },
      { name: "No tags", tags: [] },
    ]);
    assert.deepEqual(result.lines, [
      ["info", "Found the Mail entry."],
      ["info", "Found the  Bank  entry."],
      ["info", "Found the No tags entry."],
      ["info", `Read 3 records from Vantorell snapshot '${PATH}'.`],
    ]);
  });

  const parse = "Failed to parse Vantorell snapshot file. Cause: ";
  const read = "Failed to read Vantorell snapshot file. Cause: ";
  const failures = [
    { name: "formatVersion the text 1", text: JSON.stringify({ formatVersion: "1", records: [] }), cause: "Unsupported or missing formatVersion (expected 1, got 1)." },
    { name: "formatVersion missing", text: JSON.stringify({ records: [] }), cause: "Unsupported or missing formatVersion (expected 1, got undefined)." },
    { name: "formatVersion 2", text: JSON.stringify({ formatVersion: 2, records: [] }), cause: "Unsupported or missing formatVersion (expected 1, got 2)." },
    { name: "a top level of null", text: "null", cause: "Unsupported or missing formatVersion (expected 1, got undefined)." },
    { name: "records not a list", text: JSON.stringify({ formatVersion: 1, records: {} }), cause: "Snapshot does not contain a records array." },
    { name: "an element that is not an object", text: document([{ decrypted: { name: "A" } }, 7]), cause: "Invalid record entry at index 1." },
    { name: "decrypted missing", text: document([{ id: 1 }]), cause: "Missing or invalid decrypted payload at index 0." },
    { name: "decrypted a list", text: document([{ decrypted: [] }]), cause: "Missing or invalid decrypted payload at index 0." },
    { name: "one nameless element among good ones", text: document([{ decrypted: { name: "A" } }, { decrypted: { name: "B" } }, { decrypted: { name: "  " } }]), cause: "Record at index 2 is missing a non-empty name." },
    { name: "a name that is not a text", text: document([{ decrypted: { name: 5 } }]), cause: "Record at index 0 is missing a non-empty name." },
  ];
  for (const { name, text, cause } of failures) {
    test(`fails whole: ${name}`, async () => {
      const result = await snapshot(text);
      assert.equal(result.records, undefined);
      assert.equal(result.failure, `Error: ${parse}Error: ${cause}`);
      assert.deepEqual(result.lines.filter(([level]) => level === "error"), [
        ["error", `${parse}Error: ${cause}`],
        ["error", `${read}Error: ${parse}Error: ${cause}`],
      ]);
    });
  }

  test("text that is not JSON fails with the parser's text in the chain", async () => {
    const result = await snapshot("{");
    assert.match(result.failure, /^Error: Failed to parse Vantorell snapshot file\. Cause: SyntaxError: /);
  });
});

describe("blank paths", () => {
  const cases = [
    ["importBitwardenJSONFile", "Invalid file specified for Bitwarden file import."],
    ["importOnePasswordCSVFile", "Invalid file specified for 1Password CSV import."],
    ["importVantorellSnapshotJSONFile", "Invalid file specified for Vantorell snapshot import."],
  ];
  for (const [reader, message] of cases) {
    test(`${reader} refuses an empty path without reading`, async () => {
      for (const path of ["", "  \t", undefined]) {
        const report = new ImportReport();
        let reads = 0;
        window.platform = { fs: { readTextFile: async () => { reads += 1; return ""; } } };
        const failure = await readers[reader](path, report).catch((error) => error);
        assert.equal(String(failure), `Error: ${message}`);
        assert.deepEqual(report.lineItems.map(({ level, message: text }) => [level, text]), [["error", message]]);
        assert.equal(reads, 0);
      }
    });
  }
});
