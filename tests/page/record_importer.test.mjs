import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { installDom, loadPageScript, readRepositoryFile } from "./support/dom.mjs";
import { silenceConsole } from "./support/import_files.mjs";
import { FakeClock } from "./support/fake_clock.mjs";

const dom = installDom();
loadPageScript(dom, "node_modules/papaparse/papaparse.min.js");
const notifications = [];
globalThis.Notify = class {
  constructor(options) {
    notifications.push([options.status, options.text]);
  }
};
const { default: View } = await import("../../web/js/components/view.js");
await import("../../web/js/components/view-switcher.js");
await import("../../web/js/components/record-importer.js");

class ListStandIn extends View {
  activations = 0;
  activated() {
    this.activations += 1;
  }
}
customElements.define("list-stand-in", ListStandIn);

// The importer's markup exactly as the page carries it.
const importerMarkup = new JSDOM(readRepositoryFile("web/application.html")).window.document.querySelector("record-importer").outerHTML;
const KEY = "ab".repeat(32);

let written;
let switcher;
let importer;
let platform;
beforeEach(() => {
  written = silenceConsole();
  notifications.length = 0;
  const host = document.createElement("div");
  host.innerHTML = `<view-switcher><list-stand-in slot="view" name="application"></list-stand-in>${importerMarkup}</view-switcher>`;
  document.body.replaceChildren(host);
  switcher = host.firstElementChild;
  importer = switcher.querySelector("record-importer");
  const state = switcher.stateManager;
  state.setValue("passwordHash", KEY);
  state.setValue("mode", "local");
  state.setValue("records", [{ id: 3, name: "Mail", tags: [], hasURL: false, data: "00" }]);
  platform = fakePlatform();
  window.platform = platform;
  switcher.open("record_importer");
});
// Picking a file restarts the ten-minute time-out; a test leaves no timer behind.
afterEach(() => {
  switcher.stateManager.reset();
  written.restore();
});
after(() => dom.window.close());

const FILES = {
  "/tmp/export.json": JSON.stringify({
    folders: [{ id: "f", name: "Work" }],
    items: [
      { id: "1", type: 1, name: "Mail", notes: null, folderId: "f", login: { uris: [{ uri: "https://mail.example" }], username: "me", password: "p1" } },
      { id: "2", type: 2, name: "Note" },
      { id: "3", type: 1, name: "Broken", notes: null, login: { uris: [], username: "u", password: "p2" } },
      { id: "4", type: 1, name: "Bank", notes: "a\nb", login: { uris: [], username: "u", password: "p3" } },
    ],
  }),
  "/tmp/broken.json": "{",
};

function fakePlatform({ dialog = async () => "/tmp/export.json" } = {}) {
  const calls = [];
  return {
    calls,
    dialog: {
      open: async (options) => {
        calls.push(["dialog.open", options]);
        return dialog(options);
      },
    },
    fs: {
      readTextFile: async (path) => {
        calls.push(["fs.readTextFile", path]);
        if (!Object.hasOwn(FILES, path)) throw `Not allowed: path ${path}`;
        return FILES[path];
      },
    },
    core: {
      invoke: async (command, args) => {
        calls.push([command, args]);
        await new Promise((resolve) => setTimeout(resolve, 1));
        if (command === "store_record") {
          const record = JSON.parse(args.record);
          if (record.name === "Broken") throw "Failed to store record. Cause: disk full";
          return JSON.stringify({ id: 10, data: "ff", hasURL: false, name: record.name });
        }
        if (command === "get_local_records_for_password") return JSON.stringify({ records: [] });
        throw `Unknown command "${command}".`;
      },
    },
  };
}

const $ = (selector) => importer.querySelector(selector);
const visible = (selector) => !$(selector).classList.contains("is-hidden");
const closeButtons = () => [...importer.querySelectorAll(".close-file-import")];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function until(predicate, what) {
  for (let round = 0; round < 500; round += 1) {
    if (predicate()) return;
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The log's last line is written after the completion event, so the run is over.
const runEnd = () => until(() => $("#import_log").lastElementChild?.textContent === "Import completed.", "the run's end");

async function pick(path = "/tmp/export.json") {
  platform = fakePlatform({ dialog: async () => path });
  window.platform = platform;
  $("#importFilePath").click();
  await until(() => $("#importFilePath").value === path, "the picked path");
}

describe("markup", () => {
  test("the form holds its labels, selects and buttons in order, the progress part is hidden", () => {
    assert.deepEqual([...importer.querySelectorAll("#file_importer_form label")].map((label) => label.textContent), ["File Type", "File", "Duplicate Records"]);
    assert.deepEqual([...$("#fileType").options].map((option) => [option.value, option.textContent]), [
      ["bitwarden", "Bitwarden JSON"], ["vantorell_snapshot", "Vantorell Export (JSON)"], ["onepassword_csv", "1Password Export (CSV)"]]);
    assert.deepEqual([...$("#duplicateRecords").options].map((option) => [option.value, option.textContent]), [
      ["ignore", "Ignore (i.e. do not import)"], ["rename", "Rename (i.e. add a number to the end of the name)"]]);
    assert.equal($("h1").textContent, "Import File");
    assert.equal($("p.has-text-grey").textContent, "1Password CSV exports are not encrypted. Delete the export file from disk when you are done importing.");
    assert.ok($("#importFilePath").readOnly);
    assert.deepEqual([...importer.querySelectorAll("#file_importer_progress label")].map((label) => label.textContent), ["Import Progress", "Import Log"]);
    assert.equal($("#file_importer_progress_bar").max, 100);
    assert.ok($("#import_log").classList.contains("log-output"));
    assert.equal($("#import_log_template").content.firstElementChild.outerHTML, '<div class="log-line"><p></p></div>');
  });
});

describe("settings", () => {
  test("activation resets every part, also after a run", async () => {
    await pick();
    $("#duplicateRecords").value = "rename";
    $(".submit-file-import").click();
    await runEnd();
    switcher.close();
    switcher.open("record_importer");
    assert.ok(visible("#file_importer_form"));
    assert.ok(!visible("#file_importer_progress"));
    assert.deepEqual([$("#importFilePath").value, $("#fileType").value, $("#duplicateRecords").value], ["", "bitwarden", "ignore"]);
    assert.equal($("#importFilePath").getAttribute("accept"), ".json");
    assert.equal($("#file_importer_progress_bar").value, 0);
    assert.equal($("#import_log").children.length, 0);
    assert.ok($(".submit-file-import").disabled);
    assert.deepEqual(closeButtons().map((button) => button.disabled), [false, false]);
  });

  test("the file type sets the field's accept and the dialog's one filter; picking restarts the timer", async () => {
    for (const [type, extension] of [["onepassword_csv", "csv"], ["vantorell_snapshot", "json"], ["bitwarden", "json"]]) {
      $("#fileType").value = type;
      $("#fileType").dispatchEvent(new Event("change"));
      assert.equal($("#importFilePath").getAttribute("accept"), `.${extension}`);
      written.length = 0;
      $(".open-file-button").click();
      await settle();
      assert.deepEqual(platform.calls.at(-1), ["dialog.open", { multiple: false, directory: false, filters: [{ name: "Import File", extensions: [extension] }] }]);
      assert.ok(written.some(([, text]) => text === "Application time out (re-)started"));
    }
  });

  test("a picked file enables Import; a cancelled dialog changes nothing; a failing one says why", async () => {
    assert.ok($(".submit-file-import").disabled);
    await pick("/tmp/export.json");
    assert.ok(!$(".submit-file-import").disabled);

    platform = fakePlatform({ dialog: async () => null });
    window.platform = platform;
    $("#importFilePath").click();
    await settle();
    assert.equal($("#importFilePath").value, "/tmp/export.json");

    platform = fakePlatform({ dialog: async () => { throw "Not supported"; } });
    window.platform = platform;
    $(".open-file-button").click();
    await until(() => notifications.length > 0, "the error");
    assert.deepEqual(notifications, [["error", "Failed to open the import file. Cause: Not supported"]]);
  });

  test("Import without a file asks for the settings", () => {
    importer.doImport();
    assert.deepEqual(notifications, [["error", "Please fill in all the import settings."]]);
    assert.equal(platform.calls.length, 0);
  });

  test("a reader failure leaves the form in place and says why", async () => {
    await pick("/tmp/broken.json");
    $(".submit-file-import").click();
    await until(() => notifications.length > 0, "the error");
    assert.equal(notifications.length, 1);
    assert.match(notifications[0][1], /^Failed to import the file\. Cause: Error: Failed to parse the Bitwarden JSON file\. Cause: SyntaxError: /);
    assert.ok(visible("#file_importer_form"));
    assert.ok(!visible("#file_importer_progress"));
    assert.equal($("#import_log").children.length, 0);
    assert.ok(!$(".submit-file-import").disabled);
  });
});

describe("a run", () => {
  test("creates through the record access, fills the bar and the log, then lets the user close", async () => {
    await pick();
    $("#duplicateRecords").value = "rename";
    $("#duplicateRecords").dispatchEvent(new Event("change"));
    $(".submit-file-import").click();
    await until(() => visible("#file_importer_progress"), "the progress part");
    assert.ok(!visible("#file_importer_form"));
    assert.ok(closeButtons()[1].disabled);
    await runEnd();

    const stored = platform.calls.filter(([command]) => command === "store_record");
    assert.deepEqual(stored.map(([, args]) => [args.passwordHashHex, JSON.parse(args.record)]), [
      [KEY, { name: "Mail (1)", notes: null, password: "p1", tags: ["Work"], userName: "me", url: "https://mail.example" }],
      [KEY, { name: "Broken", notes: null, password: "p2", tags: [], userName: "u" }],
      [KEY, { name: "Bank", notes: "a\nb", password: "p3", tags: [], userName: "u" }],
    ]);
    assert.equal($("#file_importer_progress_bar").value, 100);
    const lines = [...$("#import_log").children].map((line) => [line.className, line.querySelector("p").textContent]);
    // The reader's lines, written before the view listened, come first.
    assert.deepEqual(lines, [
      ["log-line info-log-line", "Found the Mail entry."],
      ["log-line info-log-line", "Found the Broken entry."],
      ["log-line info-log-line", "Found the Bank entry."],
      ["log-line info-log-line", "Read 3 records from the '/tmp/export.json' file."],
      ["log-line alert-log-line", "The Mail entry already exists. Record will be renamed."],
      ["log-line info-log-line", "Importing the Mail (1) entry."],
      ["log-line info-log-line", "Successfully imported the Mail (1) entry."],
      ["log-line info-log-line", "Importing the Broken entry."],
      ["log-line error-log-line", "Failed to import the Broken entry. Cause: Failed to store record. Cause: disk full"],
      ["log-line info-log-line", "Importing the Bank entry."],
      ["log-line info-log-line", "Successfully imported the Bank entry."],
      ["log-line info-log-line", "Import completed."],
    ]);
    assert.deepEqual(notifications, [["success", "File records were imported successfully."]]);
    assert.ok(!closeButtons()[1].disabled);

    const list = switcher.querySelector("list-stand-in");
    const before = list.activations;
    closeButtons()[1].click();
    assert.equal(switcher.activeViewName, "application");
    assert.equal(list.activations, before + 1);
  });

  test("the log and the bar reach the page in one batch per frame, the log's height read once per batch", async () => {
    // Frames come only when the test lets them; the log's height is watched, as each read of it
    // lays out the whole log in the real page.
    const frames = [];
    const realFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => frames.push(callback);
    const log = $("#import_log");
    let heightReads = 0;
    let scrolledTo = null;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => { heightReads += 1; return log.children.length * 20; } });
    Object.defineProperty(log, "scrollTop", { configurable: true, get: () => scrolledTo ?? 0, set: (value) => { scrolledTo = value; } });
    try {
      await pick();
      $(".submit-file-import").click();
      // The run is over once it lists the records again; its lines are not in the page yet.
      await until(() => platform.calls.some(([command]) => command === "get_local_records_for_password"), "the run's end");
      await until(() => frames.length === 1, "the frame of the update");
      assert.equal(log.children.length, 0);
      assert.equal($("#file_importer_progress_bar").value, 0);
      frames.shift()();
      assert.equal(log.lastElementChild.textContent, "Import completed.");
      const lines = log.children.length;
      assert.ok(lines >= 5, `${lines} lines`);
      assert.equal($("#file_importer_progress_bar").value, 100);
      assert.equal(heightReads, 1);
      assert.equal(scrolledTo, lines * 20);
      assert.equal(frames.length, 0);
    } finally {
      window.requestAnimationFrame = realFrame;
      delete log.scrollHeight;
      delete log.scrollTop;
    }
  });

  test("a message with markup is shown as typed", async () => {
    FILES["/tmp/markup.json"] = JSON.stringify({ folders: [], items: [{ id: "1", type: 1, name: "<b>Mail</b>", login: { uris: [] } }] });
    await pick("/tmp/markup.json");
    $(".submit-file-import").click();
    await runEnd();
    const first = $("#import_log").firstElementChild.querySelector("p");
    assert.equal(first.textContent, "Found the <b>Mail</b> entry.");
    assert.equal(first.children.length, 0);
  });

  test("a second press while the file is read starts no second run", async () => {
    await pick();
    $(".submit-file-import").click();
    assert.ok($(".submit-file-import").disabled);
    importer.doImport();
    await runEnd();
    assert.equal(platform.calls.filter(([command]) => command === "fs.readTextFile").length, 1);
    assert.equal(notifications.filter(([status]) => status === "success").length, 1);
  });
});

describe("a run ended while its file is read", () => {
  // Each case: how the user leaves while the file is still being read.
  const leavings = [
    { what: "the form's Close", leave: () => $("#file_importer_form .close-file-import").click(), active: "application" },
    { what: "Close, then the importer opened again", leave: () => {
      $("#file_importer_form .close-file-import").click();
      switcher.open("record_importer");
    }, active: "record_importer" },
    { what: "the time-out", leave: () => switcher.stateManager.onApplicationTimeOut(), active: "application" },
  ];
  for (const { what, leave, active } of leavings) {
    test(`${what}: nothing is created afterwards and the view shows no run`, async () => {
      await pick();
      let finishRead;
      const read = platform.fs.readTextFile;
      platform.fs.readTextFile = (path) => new Promise((resolve) => {
        finishRead = () => resolve(read(path));
      });
      $(".submit-file-import").click();
      await settle();
      leave();
      finishRead();
      for (let round = 0; round < 20; round += 1) await settle();
      assert.deepEqual(platform.calls.filter(([command]) => command === "store_record"), []);
      assert.equal(switcher.activeViewName, active);
      assert.deepEqual(notifications, []);
      assert.ok(visible("#file_importer_form"), "the form part, not a progress part");
      assert.equal($("#import_log").children.length, 0);
      if (active === "record_importer") {
        // The view opened afresh takes a new pick and a new run.
        await pick();
        $(".submit-file-import").click();
        await runEnd();
        assert.equal(platform.calls.filter(([command]) => command === "store_record").length, 2);
      }
    });
  }

  test("a reader failure after Close shows nothing", async () => {
    await pick("/tmp/broken.json");
    $(".submit-file-import").click();
    $("#file_importer_form .close-file-import").click();
    for (let round = 0; round < 20; round += 1) await settle();
    assert.deepEqual(notifications, []);
  });
});

test("picking after the machine slept past the time-out ends the session and opens no picker", async () => {
  const clock = new FakeClock().install();
  try {
    switcher.stateManager.startApplicationTimeOut();
    clock.sleep(600000);
    $(".open-file-button").click();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(platform.calls, []);
    assert.equal(switcher.stateManager.exists("passwordHash"), false);
  } finally {
    clock.uninstall();
  }
});

describe("the visible log is the whole report, told before the success", () => {
  const CSV = [
    "Title,Username,Password,Archived Status",
    "Mail,me,p1,false",
    ",nobody,p0,false",
    "Old bank,u,p2,yes",
    "Shop,s,p3,",
  ].join("\n");
  FILES["/tmp/export.csv"] = CSV;
  FILES["/tmp/snapshot.json"] = JSON.stringify({ formatVersion: 1, records: [{ id: 1, decrypted: { name: "Forum", password: "f" } }] });

  // Each reader's lines, then the executor's for the records it gave.
  const READERS = [
    {
      type: "onepassword_csv",
      path: "/tmp/export.csv",
      first: [
        ["info", "Found the Mail entry."],
        ["alert", "Skipped a row with an empty Title."],
        ["alert", "Skipped archived entry: Old bank."],
        ["info", "Found the Shop entry."],
        ["info", "Read 2 records from 1Password CSV '/tmp/export.csv'."],
        ["alert", "The Mail entry already exists. Record will be ignored."],
      ],
    },
    {
      type: "bitwarden",
      path: "/tmp/export.json",
      first: [
        ["info", "Found the Mail entry."],
        ["info", "Found the Broken entry."],
        ["info", "Found the Bank entry."],
        ["info", "Read 3 records from the '/tmp/export.json' file."],
        ["alert", "The Mail entry already exists. Record will be ignored."],
      ],
    },
    {
      type: "vantorell_snapshot",
      path: "/tmp/snapshot.json",
      first: [
        ["info", "Found the Forum entry."],
        ["info", "Read 1 records from Vantorell snapshot '/tmp/snapshot.json'."],
        ["info", "Importing the Forum entry."],
      ],
    },
  ];

  for (const { type, path, first } of READERS) {
    test(`${type}: the reader's lines reach the log, skipped items included`, async () => {
      $("#fileType").value = type;
      $("#fileType").dispatchEvent(new Event("change"));
      await pick(path);
      $(".submit-file-import").click();
      await runEnd();
      const lines = [...$("#import_log").children].map((line) => [line.className.replace(/^log-line (\w+)-log-line$/, "$1"), line.textContent]);
      assert.deepEqual(lines.slice(0, first.length), first);
    });
  }

  test("a short run shows its last lines and the bar at 100 before the success and the Close", async () => {
    const frames = [];
    const realFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => frames.push(callback);
    const RealNotify = globalThis.Notify;
    const seenAtNotice = [];
    globalThis.Notify = class {
      constructor(options) {
        seenAtNotice.push({
          text: options.text,
          bar: $("#file_importer_progress_bar").value,
          lines: [...$("#import_log").children].map((line) => line.textContent),
          closable: !closeButtons()[1].disabled,
        });
      }
    };
    try {
      FILES["/tmp/one.json"] = JSON.stringify({ folders: [], items: [{ id: "1", type: 1, name: "Forum", login: { uris: [], password: "f" } }] });
      await pick("/tmp/one.json");
      $(".submit-file-import").click();
      await until(() => platform.calls.some(([command]) => command === "get_local_records_for_password"), "the run's end");
      await until(() => frames.length === 1, "the frame of the update");
      assert.deepEqual(seenAtNotice, [], "no success while the page shows none of the run");
      assert.ok(closeButtons()[1].disabled);
      frames.shift()();
      assert.deepEqual(seenAtNotice, [{
        text: "File records were imported successfully.",
        bar: 100,
        lines: [
          "Found the Forum entry.",
          "Read 1 records from the '/tmp/one.json' file.",
          "Importing the Forum entry.",
          "Successfully imported the Forum entry.",
          "Import completed.",
        ],
        closable: false,
      }]);
      assert.ok(!closeButtons()[1].disabled, "Close comes with the success");
    } finally {
      window.requestAnimationFrame = realFrame;
      globalThis.Notify = RealNotify;
    }
  });
});

describe("the focus stays on a control of the view", () => {
  test("Import gives it to the log while the run goes on, and the run's end to Close", async () => {
    await pick();
    $(".submit-file-import").focus();
    $(".submit-file-import").click();
    await until(() => visible("#file_importer_progress"), "the progress part");
    assert.equal(document.activeElement, $("#import_log"));
    assert.equal($("#import_log").tabIndex, 0, "the log takes the focus and the keys that scroll it");
    await until(() => notifications.length > 0, "the success");
    assert.equal(document.activeElement, closeButtons()[1]);
  });

  test("a reader failure gives it back to Import", async () => {
    await pick("/tmp/broken.json");
    $(".submit-file-import").focus();
    $(".submit-file-import").click();
    // The engine takes the focus from a control that is disabled; the DOM library does not, and
    // the focus is sent away by hand.
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    elsewhere.focus();
    elsewhere.remove();
    assert.equal(document.activeElement, document.body);
    await until(() => notifications.length > 0, "the error");
    assert.equal(document.activeElement, $(".submit-file-import"));
  });
});
