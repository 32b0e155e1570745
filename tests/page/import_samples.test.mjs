// Real exports that other projects wrote, read through their readers: the records a user expects.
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

const NOTE = "This is a multiline note entry. Cube shank petroleum guacamole dart mower\n"
  + "acutely slashing upper cringing lunchbox tapioca wrongful unbeaten sift.";

// What a user expects from each file: how many records, and some of them member by member.
const EXPECTED = [
  {
    file: "bitwarden-json__bitwarden-clients__unencrypted-individual.json",
    reader: "importBitwardenJSONFile",
    count: 2,
    records: {
      Item1: { tags: ["New Folder"], userName: null, password: null, notes: null, url: undefined },
      PersonalItem: { tags: [], userName: null, password: null, notes: null, url: undefined },
    },
  },
  {
    file: "bitwarden-json__keepassxc__bitwarden_export.json",
    reader: "importBitwardenJSONFile",
    count: 1,
    records: {
      "Login Name": {
        userName: "myusername@gmail.com", password: "mypassword", url: "https://mail.google.com",
        tags: ["My Folder"], notes: "1st line of note text\n2nd Line of note text",
      },
    },
  },
  {
    file: "bitwarden-json__pass-import__bitwarden.json",
    reader: "importBitwardenJSONFile",
    count: 12,
    names: ["aib", "dpbx@afoqwdr.tx", "dpbx@fner.ws", "dpbx@klivak.xb", "dpbx@mnyfymt.ws", "empty password",
      "https://news.ycombinator.com", "mastodon.social", "ovh.com", "ovh.com", "space title", "twitter.com"],
    records: {
      aib: { userName: "dpbx@fner.ws", url: "https://onlinebanking.aib.ie", tags: ["Bank"], notes: null,
        password: "ws5T@;_UB[Q|P!8'`~z%XC'JHFUbf#IX _E0}:HF,[{ei0hBg14" },
      "dpbx@afoqwdr.tx": { password: "9KVHnx:.S_S;cF`=CE@e\\p{v6", tags: ["Emails"] },
      "dpbx@fner.ws": { url: undefined, tags: ["Emails/WS"], notes: "For financial purpose only!" },
      "empty password": { password: null, userName: "vkeelpbu", url: "https://nhysdo.wg", tags: ["CornerCases"] },
    },
  },
  {
    file: "1password8-csv__pass-import__1password8.csv",
    reader: "importOnePasswordCSVFile",
    count: 14,
    records: {
      aib: { userName: "dpbx@fner.ws", url: "https://onlinebanking.aib.ie", tags: [], notes: "",
        password: "ws5T@;_UB[Q|P!8'`~z%XC'JHFUbf#IX _E0}:HF,[{ei0hBg14" },
      "dpbx@klivak.xb": { url: "", notes: "This is a garbage address", password: "2cUqe}e9}>IVZf)Ye>3C8ZN,r" },
      "empty entry": { userName: "", password: "", url: "", notes: "" },
      note: { notes: NOTE },
    },
    twice: "ovh.com",
  },
  {
    file: "1password4-csv__pass-import__1password4.csv",
    reader: "importOnePasswordCSVFile",
    count: 14,
    records: {
      "dpbx@afoqwdr.tx": { userName: "dpbx", url: "https://afoqwdr.tx", password: "9KVHnx:.S_S;cF`=CE@e\\p{v6" },
      "https://news.ycombinator.com": { userName: "ostqxi", url: "https://news.ycombinator.com" },
      note: { notes: NOTE, url: "" },
    },
    twice: "ovh.com",
  },
];

describe("real exports", { skip }, () => {
  test("every sample file has its expectations here", () => {
    assert.deepEqual(samples.map(({ name }) => name), EXPECTED.map(({ file }) => file).sort());
  });

  for (const { file, reader, count, names, records, twice } of EXPECTED) {
    test(`${file} gives the records a user expects`, async () => {
      const result = await readWith(readers[reader], sample(file), ImportReport);
      assert.equal(result.failure, undefined, result.failure);
      assert.equal(result.records.length, count);
      if (names) assert.deepEqual(result.records.map(({ name }) => name).sort(), names);
      for (const [name, members] of Object.entries(records)) {
        const record = result.records.find((candidate) => candidate.name === name);
        assert.ok(record, `no record named ${name}`);
        for (const [member, value] of Object.entries(members)) {
          assert.deepEqual(record[member], value, `${name}: ${member}`);
        }
      }
      if (twice) assert.equal(result.records.filter(({ name }) => name === twice).length, 2);
      assert.equal(result.lines.filter(([level]) => level !== "info").length, 0);
    });
  }
});
