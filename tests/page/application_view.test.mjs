import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { fakePlatform } from "./support/fake_platform.mjs";

installDom();

// Toasts as the page asked for them: [status, message]. The helpers escape the text for the
// library, so the recorder reads it back the way the toast shows it.
let toasts = [];
globalThis.Notify = class {
  constructor({ status, text }) {
    const shown = document.createElement("div");
    shown.innerHTML = text;
    toasts.push([status, shown.textContent]);
  }
};

const { default: View } = await import("../../web/js/components/view.js");
await import("../../web/js/components/view-switcher.js");
await import("../../web/js/components/dropdown-menu.js");
await import("../../web/js/components/multi-select-list.js");
await import("../../web/js/components/vertical-list.js");
await import("../../web/js/components/toolbar.js");
await import("../../web/js/components/record-list-item.js");
const { REFUSED_URL_TEXT } = await import("../../web/js/utilities.js");
const { default: RecordFilter } = await import("../../web/js/utilities/record_filter.js");

let activations = [];
class StandInView extends View {
  activated(data = {}) {
    activations.push([this.getAttribute("name"), data]);
  }
}
customElements.define("stand-in-view", StandInView);
await import("../../web/js/components/application-view.js");

// The view's markup exactly as the main page carries it.
const pageMarkup = readRepositoryFile("web/application.html");
const viewMarkup = pageMarkup.slice(
  pageMarkup.indexOf('<application-view slot="view"'),
  pageMarkup.indexOf("</application-view>") + "</application-view>".length,
);

const KEY = "c0".repeat(32);
const KEY_OTHER = "d1".repeat(32);

const settingsAnswer = (serviceKey) => JSON.stringify([
  { id: 1, key: "password.length", value: "16" },
  { id: 2, key: "password.character_set", value: "alphanumeric_mixed_symbols" },
  ...(serviceKey === undefined ? [] : [{ id: 3, key: "service.key", value: serviceKey }]),
  { id: 4, key: "service.url", value: "https://remote.vantorell.example" },
]);

const entry = (id, name, tags = "", hasURL = false) => ({ data: `cipher-${id}`, id, tags, hasURL, name });
const LISTED = [
  entry(5, "mail", ["Work", "home"], true),
  entry(2, "Bank", ["money"], true),
  entry(9, "bank", ""),
  entry(7, "<img src=x onerror=\"window.hacked=1\">", ["<b>t</b>"]),
];
const DECRYPTED = {
  "cipher-5": { name: "mail", userName: "me@example.org", password: "mail-pw", url: "https://mail.example.org" },
  "cipher-2": { name: "Bank", userName: "  ", password: "bank-pw", url: "javascript:alert(1)" },
  "cipher-9": { name: "bank", password: "b2", url: "" },
  "cipher-7": { name: "<img src=x onerror=\"window.hacked=1\">", userName: "<u>", password: "p<>", url: "data:text/html,x" },
};

const listAnswer = (mode, entries) => (mode === "local" ? JSON.stringify({ records: entries }) : JSON.stringify(entries));
const listCommand = (mode) => (mode === "local" ? "get_local_records_for_password" : "get_remote_records_for_password");

let platform;
let clock;
let output;

// A platform whose commands answer from `answers` (a function gets the arguments; a thrown
// value becomes the rejection), recording every call in order.
function installPlatform(answers) {
  platform = fakePlatform(answers);
  const answer = platform.core.invoke;
  Object.assign(platform, {
    answers,
    clipboard: { writeText: (text) => answer("clipboard.writeText", text) },
    dialog: { save: (options) => answer("dialog.save", options) },
    fs: { writeTextFile: (path, text) => answer("fs.writeTextFile", [path, text]) },
  });
  platform.window = { getCurrentWindow: () => ({ close: () => answer("window.close") }) };
  window.platform = platform;
  return platform;
}

const commandNames = () => platform.calls.map(([name]) => name);

async function settle() {
  for (let round = 0; round < 10; round += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

function mountPage() {
  const host = document.createElement("div");
  host.innerHTML = `<view-switcher>
    <stand-in-view slot="view" name="log-in"></stand-in-view>
    <stand-in-view slot="view" name="settings"></stand-in-view>
    ${viewMarkup}
    <stand-in-view slot="view" name="record_form"></stand-in-view>
    <stand-in-view slot="view" name="record_importer"></stand-in-view>
  </view-switcher>`;
  document.body.replaceChildren(host);
  const switcher = host.firstElementChild;
  const view = switcher.querySelector("application-view");
  return { switcher, view, state: switcher.stateManager };
}

// Logs in the way the log-in view does: open `application` with the key text.
async function logIn(mode = "local", { entries = LISTED, serviceKey = mode === "local" ? "" : "service-key", withoutServiceKey = false } = {}) {
  installPlatform({
    get_standard_settings: settingsAnswer(withoutServiceKey ? undefined : serviceKey),
    [listCommand(mode)]: listAnswer(mode, entries),
    decrypt_record: ({ record }) => JSON.stringify(DECRYPTED[record]),
    "clipboard.writeText": null,
    delete_record: ({ recordId }) => recordId,
    delete_remote_record: ({ recordId }) => recordId,
    open_url: null,
  });
  const page = mountPage();
  page.switcher.open("application", { passwordHash: KEY });
  await settle();
  return page;
}

const rows = (view) => Array.from(view.recordList.children);
const rowNames = (view) => rows(view).map((row) => row.label.textContent);
const headerInput = (view) => view.shadowRoot.getElementById("recordNameFilter");
const deleteDialog = (view) => view.querySelector("#delete_confirmation_modal");
const filterDialog = (view) => view.querySelector("#filter_modal");
const rowFor = (view, name) => rows(view).find((row) => row.name === name);

function chooseRowItem(row, event) {
  row.menu.querySelector(`dropdown-menu-item[event="${event}"]`).click();
}

function chooseMainItem(view, event) {
  view.shadowRoot.querySelector(`.app-dropdown-menu dropdown-menu-item[event="${event}"]`).click();
}

function typeInHeader(view, text) {
  const input = headerInput(view);
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

beforeEach(() => {
  toasts = [];
  activations = [];
  clock = new FakeClock().install();
  output = captureConsole();
  output.warnings = [];
  output.originalWarn = console.warn;
  console.warn = (...args) => output.warnings.push(args);
  delete window.hacked;
});

afterEach(() => {
  console.warn = output.originalWarn;
  output.restore();
  clock.uninstall();
  document.body.replaceChildren();
});

describe("activation", () => {
  const modes = [
    { serviceKey: "", mode: "local" },
    { serviceKey: " \t\n", mode: "local" },
    { serviceKey: "\uFEFF", mode: "local" },
    { serviceKey: "\u0085", mode: "remote" },
    { serviceKey: "key", mode: "remote" },
  ];
  for (const { serviceKey, mode } of modes) {
    test(`service.key ${JSON.stringify(serviceKey)}: mode ${mode}, generator settings, rows sorted by name`, async () => {
      const { view, state } = await logIn(mode, { serviceKey });
      assert.equal(state.getValue("mode"), mode);
      assert.equal(state.getValue("passwordHash"), KEY);
      assert.equal(state.getValue("passwordLength"), 16);
      assert.equal(state.getValue("passwordCharacterSet"), "alphanumeric_mixed_symbols");
      // The first reload of an activation waits for the mode; one list command follows the settings.
      assert.deepEqual(commandNames(), ["get_standard_settings", listCommand(mode)]);
      assert.deepEqual(platform.calls[1][1], { passwordHash: KEY });
      // The engine's locale order puts lower case first where letters are equal.
      assert.deepEqual(rowNames(view), ["<img src=x onerror=\"window.hacked=1\">", "bank", "Bank", "mail"]);
      assert.deepEqual(state.getValue("records").map(({ id }) => id), [7, 9, 2, 5]);
      assert.ok(state.getValue("recordFilter") instanceof RecordFilter);
      assert.equal(window.hacked, undefined);
    });
  }

  test("settings without a service.key row: no mode, no list", async () => {
    const { view, state } = await logIn("local", { withoutServiceKey: true });
    assert.equal(state.exists("mode"), false);
    assert.deepEqual(commandNames(), ["get_standard_settings"]);
    assert.deepEqual(rows(view), []);
  });

  test("the row keeps its entry in data attributes; Launch and its separator only with a URL", async () => {
    const { view } = await logIn();
    const mail = rowFor(view, "mail");
    assert.deepEqual({ ...mail.dataset }, { id: "5", name: "mail", tags: "Work,home", hasUrl: "true" });
    assert.deepEqual(mail.record, { id: "5", hasURL: true, name: "mail", tags: ["Work", "home"] });
    assert.deepEqual(rowFor(view, "bank").tags, []);
    const launchHidden = (row) => [...row.menu.querySelectorAll(".launch-entry")].map((item) => item.hidden);
    assert.deepEqual(launchHidden(mail), [false, false]);
    assert.deepEqual(launchHidden(rowFor(view, "bank")), [true, true]);
  });

  test("returning from another view reloads the settings and the list and clears the filter", async () => {
    const { switcher, view, state } = await logIn();
    typeInHeader(view, "ban");
    await settle();
    assert.deepEqual(rowNames(view), ["bank", "Bank"]);
    switcher.open("settings");
    platform.calls.length = 0;
    switcher.close();
    await settle();
    assert.equal(headerInput(view).value, "");
    assert.equal(state.getValue("recordFilter").nameFilter, "");
    assert.equal(rows(view).length, 4);
    // One list load at once with the mode known from before; the settings name the same mode,
    // so no second load follows.
    assert.deepEqual(commandNames(), ["get_local_records_for_password", "get_standard_settings"]);
  });

  const failures = [
    { what: "the settings read", command: "get_standard_settings", text: "Failed to fetch the 'service.key' setting. Cause: no such row" },
    { what: "the list load", command: "get_remote_records_for_password", text: "Failed to retrieve records from the remote service. Cause: Remote service returned an error, service may be offline." },
  ];
  for (const { what, command, text } of failures) {
    test(`a failure of ${what} shows the record access's text and leaves the rows`, async () => {
      const { switcher, view } = await logIn("remote");
      switcher.open("settings");
      platform.answers[command] = () => {
        throw command === "get_standard_settings" ? text : "Remote service returned an error, service may be offline.";
      };
      switcher.close();
      await settle();
      assert.equal(rows(view).length, 4);
      assert.deepEqual(toasts.filter(([status]) => status === "error").map(([, message]) => message).at(-1), text);
    });
  }
});

describe("filtering", () => {
  test("header text is used as typed, the dialog's is trimmed and does not change the header", async () => {
    const { view, state } = await logIn();
    typeInHeader(view, " ban");
    await settle();
    assert.equal(state.getValue("recordFilter").nameFilter, " ban");
    assert.deepEqual(rowNames(view), []);
    typeInHeader(view, "BAN");
    await settle();
    assert.deepEqual(rowNames(view), ["bank", "Bank"]);

    view.shadowRoot.getElementById("open_filter_button").click();
    const dialog = filterDialog(view);
    assert.ok(dialog.classList.contains("is-active"));
    const tagList = dialog.querySelector(".multi-select-tag-list");
    // Every tag of every entry, unique and sorted without regard to case; none ticked.
    assert.deepEqual(tagList.listEntries, ["<b>t</b>", "home", "money", "Work"]);
    assert.deepEqual(tagList.getSelectedEntries(), []);
    dialog.querySelector('[name="nameFilter"]').value = "  ma ";
    dialog.querySelector(".submit-button").click();
    await settle();
    assert.equal(dialog.classList.contains("is-active"), false);
    assert.equal(state.getValue("recordFilter").nameFilter, "ma");
    assert.equal(headerInput(view).value, "BAN");
    assert.deepEqual(rowNames(view), ["mail"]);
  });

  test("tags: exact match, any of the ticked ones; the header's cross clears all", async () => {
    const { view, state } = await logIn();
    view.shadowRoot.getElementById("open_filter_button").click();
    const dialog = filterDialog(view);
    const items = [...dialog.querySelector(".multi-select-tag-list").shadowRoot.querySelectorAll("multi-select-list-item")];
    const tick = (label) => {
      const box = items.find((item) => item.label === label).shadowRoot.querySelector(".entry-checkbox");
      box.checked = true;
      box.dispatchEvent(new Event("change"));
    };
    tick("money");
    tick("Work");
    dialog.querySelector(".submit-button").click();
    await settle();
    assert.deepEqual(state.getValue("recordFilter").tagFilter, ["money", "Work"]);
    assert.deepEqual(rowNames(view), ["Bank", "mail"]);

    view.shadowRoot.getElementById("clear_filter_button").click();
    await settle();
    assert.deepEqual(state.getValue("recordFilter").tagFilter, []);
    assert.equal(rows(view).length, 4);
    // The dialog's own name field keeps its text.
    assert.equal(dialog.querySelector('[name="nameFilter"]').value, "");
  });

  test("Close and the cross only close the filter dialog; an unknown filter event is a warning", async () => {
    const { view, state } = await logIn();
    const before = state.getValue("recordFilter");
    for (const closer of filterDialog(view).querySelectorAll(".cancel-modal")) {
      view.shadowRoot.getElementById("open_filter_button").click();
      closer.click();
      assert.equal(filterDialog(view).classList.contains("is-active"), false);
    }
    assert.equal(state.getValue("recordFilter"), before);
    view.dispatchEvent(new CustomEvent("filter.changed", { detail: { type: "filter.other" } }));
    assert.deepEqual(output.warnings, [["Unknown filter changed event received:", { type: "filter.other" }]]);
  });
});

describe("row actions", () => {
  for (const mode of ["local", "remote"]) {
    test(`${mode}: copy password from the menu and from the name, copy user name`, async () => {
      const { view } = await logIn(mode);
      platform.calls.length = 0;
      chooseRowItem(rowFor(view, "mail"), "record.password.copy");
      await settle();
      rowFor(view, "bank").label.click();
      await settle();
      chooseRowItem(rowFor(view, "mail"), "record.username.copy");
      await settle();
      assert.deepEqual(platform.calls, [
        ["decrypt_record", { passwordHash: KEY, record: "cipher-5" }],
        ["clipboard.writeText", "mail-pw"],
        ["decrypt_record", { passwordHash: KEY, record: "cipher-9" }],
        ["clipboard.writeText", "b2"],
        ["decrypt_record", { passwordHash: KEY, record: "cipher-5" }],
        ["clipboard.writeText", "me@example.org"],
      ]);
      assert.deepEqual(toasts, [
        ["success", "Password copied to the clipboard."],
        ["success", "Password copied to the clipboard."],
        ["success", "User name copied to the clipboard."],
      ]);
    });
  }

  test("a blank or missing user name shows only its error and leaves the clipboard alone", async () => {
    const { view } = await logIn();
    chooseRowItem(rowFor(view, "Bank"), "record.username.copy");
    chooseRowItem(rowFor(view, "bank"), "record.username.copy");
    await settle();
    assert.equal(commandNames().includes("clipboard.writeText"), false);
    assert.deepEqual(toasts, [["error", "No user name found for this record."], ["error", "No user name found for this record."]]);
  });

  // Imported records can carry a null or empty password, or none at all.
  for (const password of [null, "", "   ", undefined]) {
    test(`copy password of a record whose password is ${JSON.stringify(password) ?? "absent"}: told so, clipboard untouched`, async () => {
      const { view } = await logIn();
      const saved = DECRYPTED["cipher-9"];
      DECRYPTED["cipher-9"] = password === undefined ? { name: "bank" } : { name: "bank", password };
      try {
        chooseRowItem(rowFor(view, "bank"), "record.password.copy");
        await settle();
        rowFor(view, "bank").label.click();
        await settle();
      } finally {
        DECRYPTED["cipher-9"] = saved;
      }
      assert.equal(commandNames().includes("clipboard.writeText"), false);
      assert.deepEqual(toasts, [["error", "No password found for this record."], ["error", "No password found for this record."]]);
    });
  }

  test("the first click after the machine slept past the time-out ends the session and copies nothing", async () => {
    const { switcher, view } = await logIn();
    clock.sleep(600000);
    platform.calls.length = 0;
    chooseRowItem(rowFor(view, "mail"), "record.password.copy");
    await settle();
    assert.equal(switcher.activeViewName, "log-in");
    assert.deepEqual(platform.calls, []);
    assert.deepEqual(toasts, []);
  });

  const failing = [
    { event: "record.password.copy", console: "Failed to copy password to the clipboard. Cause: ", text: "Unexpected error occurred while copying password to the clipboard.", missing: "Failed to copy password to the clipboard. Record not found." },
    { event: "record.username.copy", console: "Failed to copy user name to the clipboard. Cause: ", text: "Unexpected error occurred while copying user name to the clipboard.", missing: "Failed to copy user name to the clipboard. Record not found." },
    { event: "record.launch", console: "Failed to open record URL. Cause: ", text: "Unexpected error occurred while opening record URL.", missing: "Failed to open record URL. Record not found." },
    { event: "record.edit", console: "Failed to edit record. Cause: ", text: "Unexpected error occurred while editing record.", missing: "Failed to edit record. Record not found." },
    { event: "record.delete", missing: "Failed to delete record. Record not found." },
  ];
  for (const { event, console: line, text, missing } of failing) {
    if (text) {
      test(`${event}: a failed decryption logs the cause and shows "${text}"`, async () => {
        const { view } = await logIn();
        platform.answers.decrypt_record = () => {
          throw "Failed to decrypt record string.";
        };
        chooseRowItem(rowFor(view, "mail"), event);
        await settle();
        assert.deepEqual(toasts, [["error", text]]);
        assert.ok(output.errors.some((args) => args.join(" ") === `${line}Failed to decrypt record string.`), JSON.stringify(output.errors));
      });
    }
    test(`${event}: an entry no longer listed shows "${missing}"`, async () => {
      const { view, state } = await logIn();
      const row = rowFor(view, "mail");
      state.setValue("records", []);
      platform.calls.length = 0;
      chooseRowItem(row, event);
      await settle();
      assert.deepEqual(toasts, [["error", missing]]);
      assert.deepEqual(platform.calls, []);
    });
  }

  test("launch hands only http and https addresses to open_url and refuses the rest with a message", async () => {
    const urls = [
      ["https://mail.example.org", true],
      ["HTTP://mail.example.org/inbox?x=1#y", true],
      ["https://b\u00fccher.example/", true],
      ["mailto:me@example.org", false],
      ["smb://share.example/docs", false],
      ["sftp://host.example/", false],
      ["help:gnome-help", false],
      ["vantorell://localhost/index.html", false],
      ["x-made-up:anything", false],
      ["https://mail.example.org/\nfile:///etc/passwd", false],
      ["https://mail.example.org/ --new-window", false],
      [" https://mail.example.org", false],
      ["https://mail.example.org/\t", false],
      ["https://mail.example.org/\u0085", false],
      ["https://mail.example.org/\u00a0", false],
      ["https://mail.example.org/\u2028", false],
      ["https:mail.example.org", false],
      ["javascript:alert(1)", false],
      [" JavaScript:alert(1)", false],
      ["java\nscript:alert(1)", false],
      ["data:text/html,<script>x</script>", false],
      ["file:///etc/passwd", false],
      ["VBScript:msgbox", false],
      ["/home/user/run.desktop", false],
      ["www.example.org", false],
    ];
    const { view } = await logIn();
    for (const [url, opened] of urls) {
      toasts = [];
      platform.calls.length = 0;
      DECRYPTED["cipher-5"].url = url;
      chooseRowItem(rowFor(view, "mail"), "record.launch");
      await settle();
      const openCalls = platform.calls.filter(([name]) => name === "open_url");
      assert.deepEqual(openCalls, opened ? [["open_url", { url }]] : [], url);
      assert.deepEqual(toasts, opened ? [] : [["error", REFUSED_URL_TEXT]], url);
    }
    DECRYPTED["cipher-5"].url = "https://mail.example.org";
  });

  test("edit opens the record form with the decrypted record and its id as text", async () => {
    const { switcher, view } = await logIn();
    chooseRowItem(rowFor(view, "mail"), "record.edit");
    await settle();
    assert.equal(switcher.activeViewName, "record_form");
    assert.deepEqual(activations.at(-1), ["record_form", { action: "update", record: { ...DECRYPTED["cipher-5"], id: "5" } }]);
  });

  test("the create tool opens an empty form; an unknown tool is a warning", async () => {
    const { switcher, view } = await logIn();
    view.querySelector('[action="records.create"]').click();
    assert.deepEqual(activations.at(-1), ["record_form", { action: "create" }]);
    assert.ok(output.logs.some(([line]) => line === "Creating record..."));
    switcher.close();
    await settle();
    view.dispatchEvent(new CustomEvent("toolbar.tool.activated", { detail: { action: "records.other" } }));
    assert.deepEqual(output.warnings.map(([line]) => line), ["Unknown toolbar activation event received:"]);
  });

  test("a row's menu is made when first opened; opening one closes every other row's menu", async () => {
    const { view } = await logIn();
    const [first, second] = rows(view);
    assert.deepEqual(rows(view).map((row) => row.hasMenu), [false, false, false, false]);
    first.querySelector(".menu-placeholder").click();
    assert.equal(first.menu.isOpen, true);
    first.menu.close();
    first.menu.open();
    second.menu.open();
    assert.deepEqual([first.menu.isOpen, second.menu.isOpen], [false, true]);
  });
});

describe("delete", () => {
  for (const mode of ["local", "remote"]) {
    test(`${mode}: Continue deletes the entry, reloads, says so and closes the dialog`, async () => {
      const { view, state } = await logIn(mode);
      chooseRowItem(rowFor(view, "Bank"), "record.delete");
      const dialog = deleteDialog(view);
      assert.ok(dialog.classList.contains("is-active"));
      assert.equal(dialog.querySelector(".submit-button").dataset.recordId, "2");
      const listedBefore = state.getValue("records");
      platform.answers[listCommand(mode)] = listAnswer(mode, LISTED.filter(({ id }) => id !== 2));
      platform.calls.length = 0;
      dialog.querySelector(".submit-button").click();
      await settle();
      const expected = mode === "local"
        ? ["delete_record", { recordId: 2 }]
        : ["delete_remote_record", { passwordHash: KEY, record: JSON.stringify(listedBefore.find(({ id }) => id === 2)), recordId: 2 }];
      assert.deepEqual(platform.calls, [expected, [listCommand(mode), { passwordHash: KEY }]]);
      assert.deepEqual(rowNames(view), ["<img src=x onerror=\"window.hacked=1\">", "bank", "mail"]);
      assert.deepEqual(toasts, [["success", "Record successfully deleted."]]);
      assert.equal(dialog.classList.contains("is-active"), false);
    });
  }

  for (const stored of ["0", "x", "", " "]) {
    test(`Continue with a stored id ${JSON.stringify(stored)} does nothing and leaves the dialog open`, async () => {
      const { view } = await logIn();
      chooseRowItem(rowFor(view, "Bank"), "record.delete");
      const dialog = deleteDialog(view);
      dialog.querySelector(".submit-button").dataset.recordId = stored;
      platform.calls.length = 0;
      dialog.querySelector(".submit-button").click();
      await settle();
      assert.deepEqual(platform.calls, []);
      assert.ok(dialog.classList.contains("is-active"));
    });
  }

  test("a failed deletion logs the cause, closes the dialog and shows the error", async () => {
    const { view } = await logIn("remote");
    platform.answers.delete_remote_record = () => {
      throw "Failed to delete the record in the remote service.";
    };
    chooseRowItem(rowFor(view, "Bank"), "record.delete");
    deleteDialog(view).querySelector(".submit-button").click();
    await settle();
    assert.equal(deleteDialog(view).classList.contains("is-active"), false);
    assert.deepEqual(toasts, [["error", "Unexpected error occurred while deleting record."]]);
    assert.ok(output.errors.some(([line]) => line === "Failed to delete record. Cause: Failed to delete the record in the remote service."));
  });

  test("Cancel and the cross close the dialog and delete nothing", async () => {
    const { view } = await logIn();
    for (const closer of deleteDialog(view).querySelectorAll(".cancel-modal")) {
      chooseRowItem(rowFor(view, "Bank"), "record.delete");
      closer.click();
      assert.equal(deleteDialog(view).classList.contains("is-active"), false);
    }
    assert.equal(commandNames().includes("delete_record"), false);
  });
});

describe("main menu", () => {
  const snapshot = '{"formatVersion":1,"exportedAt":"2026-12-16T10:00:00+00:00","records":[{"id":1,"decrypted":{"name":"n"}}],"standardSettings":[]}';

  test("export: snapshot re-indented with two spaces, saved to the picked file", async () => {
    const { view } = await logIn();
    Object.assign(platform.answers, { export_unlocked_snapshot: snapshot, "dialog.save": "/tmp/out.json", "fs.writeTextFile": null });
    platform.calls.length = 0;
    chooseMainItem(view, "data.export");
    await settle();
    assert.deepEqual(platform.calls, [
      ["export_unlocked_snapshot", { passwordHash: KEY }],
      ["dialog.save", { defaultPath: "vantorell-export.json", filters: [{ name: "JSON", extensions: ["json"] }] }],
      ["fs.writeTextFile", ["/tmp/out.json", JSON.stringify(JSON.parse(snapshot), null, 2)]],
    ]);
    assert.ok(platform.calls[2][1][1].startsWith('{\n  "formatVersion": 1,\n  "exportedAt"'));
    assert.ok(platform.calls[2][1][1].endsWith("}"));
    assert.deepEqual(toasts, [["success", "Data exported successfully. The file contains secrets; store it safely."]]);
  });

  const outcomes = [
    { what: "a cancelled save dialog", answers: { export_unlocked_snapshot: snapshot, "dialog.save": null }, toasts: [], writes: false },
    { what: "a failed export command", answers: { export_unlocked_snapshot: () => { throw "Unknown operation mode."; } }, toasts: [["error", "Export failed. See console for details."]], writes: false },
    { what: "an answer that is not JSON", answers: { export_unlocked_snapshot: "{" }, toasts: [["error", "Export failed. See console for details."]], writes: false },
    { what: "a refused write", answers: { export_unlocked_snapshot: snapshot, "dialog.save": "/x.json", "fs.writeTextFile": () => { throw "Not allowed: path"; } }, toasts: [["error", "Export failed. See console for details."]], writes: true },
  ];
  for (const { what, answers, toasts: expected, writes } of outcomes) {
    test(`export: ${what}`, async () => {
      const { view } = await logIn();
      Object.assign(platform.answers, answers);
      chooseMainItem(view, "data.export");
      await settle();
      assert.deepEqual(toasts, expected);
      assert.equal(commandNames().includes("fs.writeTextFile"), writes);
      if (expected.length) assert.equal(output.errors.filter(([line]) => line === "Export failed:").length, 1);
    });
  }

  test("export without a key text says the session is not active and calls nothing", async () => {
    const { view, state } = await logIn();
    state.setValue("passwordHash", "");
    platform.calls.length = 0;
    chooseMainItem(view, "data.export");
    await settle();
    assert.deepEqual(platform.calls, []);
    assert.deepEqual(toasts, [["error", "Cannot export: session is not active."]]);
  });

  test("settings and import open their views; a separator only warns", async () => {
    const { switcher, view } = await logIn();
    chooseMainItem(view, "settings.open");
    assert.equal(switcher.activeViewName, "settings");
    switcher.close();
    await settle();
    chooseMainItem(view, "record.file.import");
    assert.equal(switcher.activeViewName, "record_importer");
    switcher.close();
    await settle();
    view.shadowRoot.querySelector(".app-dropdown-menu dropdown-menu-item-separator").click();
    await settle();
    assert.deepEqual(output.warnings.map(([line]) => line), ["Unknown menu event received:"]);
    for (const line of ["Opening settings...", "Importing file..."]) {
      assert.ok(output.logs.some(([logged]) => logged === line), line);
    }
  });

  test("exit sets the exit flag, then closes the window; a rejection leaves it open silently", async () => {
    const { view } = await logIn();
    Object.assign(platform.answers, { update_exit_on_close: null, "window.close": null });
    platform.calls.length = 0;
    chooseMainItem(view, "application.exit");
    await settle();
    assert.deepEqual(platform.calls, [["update_exit_on_close", { exitOnClose: true }], ["window.close", undefined]]);
    platform.answers.update_exit_on_close = () => {
      throw "refused";
    };
    platform.calls.length = 0;
    chooseMainItem(view, "application.exit");
    await settle();
    assert.deepEqual(commandNames(), ["update_exit_on_close"]);
    assert.deepEqual(toasts, []);
  });
});

describe("session end", () => {
  // No record's name, tag or password may stay anywhere in the page, shadow roots included.
  function pageText(node = document.body) {
    let text = "";
    for (const child of node.childNodes) {
      text += child.nodeType === Node.TEXT_NODE ? child.textContent : pageText(child);
      if (child.shadowRoot) text += pageText(child.shadowRoot);
      if (child.attributes) for (const { value } of child.attributes) text += ` ${value}`;
      if ("value" in child && typeof child.value === "string") text += ` ${child.value}`;
    }
    return text;
  }

  async function sessionWithEverythingOpen() {
    const page = await logIn();
    typeInHeader(page.view, "ai");
    await settle();
    page.view.shadowRoot.getElementById("open_filter_button").click();
    rowFor(page.view, "mail").menu.open();
    page.view.shadowRoot.querySelector(".app-dropdown-menu").open();
    chooseRowItem(rowFor(page.view, "mail"), "record.delete");
    return page;
  }

  for (const how of ["log-out", "time-out"]) {
    test(`${how}: dialogs and menus closed, rows and records gone, the log-in view shown`, async () => {
      const { switcher, view, state } = await sessionWithEverythingOpen();
      state.setValue("applicationTimeout", 1000);
      state.startApplicationTimeOut();
      assert.ok(pageText().includes("Work"));
      assert.equal(headerInput(view).value, "ai");
      const mainMenu = view.shadowRoot.querySelector(".app-dropdown-menu");
      if (how === "log-out") {
        chooseMainItem(view, "session.logout");
        assert.ok(output.logs.some(([line]) => line === "Logging out..."));
      } else {
        clock.tick(1000);
      }
      assert.equal(switcher.activeViewName, "log-in");
      assert.deepEqual(document.querySelectorAll(".modal.is-active").length, 0);
      assert.equal(mainMenu.isOpen, false);
      assert.deepEqual(rows(view), []);
      assert.deepEqual(state.getValue("records", []), []);
      assert.equal(state.exists("passwordHash"), false);
      assert.equal(headerInput(view).value, "");
      for (const text of ["mail", "Work", "money", "<b>t</b>"]) {
        assert.equal(pageText().includes(text), false, text);
      }
    });
  }

  test("a list answer that arrives after the time-out is dropped", async () => {
    const { switcher, view, state } = await logIn();
    let answerList;
    platform.answers.get_local_records_for_password = () => new Promise((resolve) => {
      answerList = () => resolve(listAnswer("local", LISTED));
    });
    typeInHeader(view, "b");
    await settle();
    state.onApplicationTimeOut();
    answerList();
    await settle();
    assert.equal(switcher.activeViewName, "log-in");
    assert.deepEqual(rows(view), []);
    assert.deepEqual(state.getValue("records", []), []);
  });

  test("a second log-in with another key sees only its own list", async () => {
    const { switcher, view } = await logIn();
    chooseMainItem(view, "session.logout");
    platform.answers.get_local_records_for_password = ({ passwordHash }) =>
      listAnswer("local", passwordHash === KEY_OTHER ? [entry(40, "other")] : LISTED);
    switcher.open("application", { passwordHash: KEY_OTHER });
    await settle();
    assert.deepEqual(rowNames(view), ["other"]);
  });
});

describe("rows reused between two lists", () => {
  const rowsById = (view) => new Map(view.recordList.getAllLineItems().map((row) => [row.id, row]));

  // Each case: the list after log-in, what happens next, and which records keep their row (the
  // same element) and which get a new one.
  const CASES = [
    {
      what: "a filter keystroke and its undoing",
      act: async (view) => {
        typeInHeader(view, "ban");
        await settle();
        typeInHeader(view, "");
      },
      kept: ["2", "5", "7", "9"],
      made: [],
    },
    {
      what: "a record renamed, one removed and one added by the next answer",
      act: async (view) => {
        platform.answers.get_local_records_for_password = listAnswer("local", [
          entry(5, "aardvark mail", ["Work"], false), entry(2, "Bank", ["money"], true), entry(11, "new"), entry(7, LISTED[3].name),
        ]);
        await view.reloadRecordList();
      },
      kept: ["2", "5", "7"],
      made: ["11"],
      names: [LISTED[3].name, "aardvark mail", "Bank", "new"],
    },
    {
      what: "a record left out by one answer and back in the next",
      act: async (view) => {
        platform.answers.get_local_records_for_password = listAnswer("local", LISTED.filter((candidate) => candidate.id !== 9));
        await view.reloadRecordList();
        platform.answers.get_local_records_for_password = listAnswer("local", LISTED);
        await view.reloadRecordList();
      },
      kept: ["2", "5", "7"],
      made: ["9"],
    },
    {
      what: "a log-out and a new log-in",
      act: async (view, switcher) => {
        chooseMainItem(view, "session.logout");
        switcher.open("application", { passwordHash: KEY });
        await settle();
      },
      kept: [],
      made: ["2", "5", "7", "9"],
    },
  ];
  for (const { what, act, kept, made, names } of CASES) {
    test(`${what}: ${kept.length} rows kept, ${made.length} made`, async () => {
      const { switcher, view } = await logIn();
      const before = rowsById(view);
      await act(view, switcher);
      await settle();
      const after = rowsById(view);
      assert.deepEqual([...after.keys()].filter((id) => after.get(id) === before.get(id)).sort(), kept);
      assert.deepEqual([...after.keys()].filter((id) => after.get(id) !== before.get(id)).sort(), made);
      if (names) {
        assert.deepEqual(rowNames(view), names);
      }
      // A kept row shows its new entry: name, tags and the Launch entry.
      for (const row of after.values()) {
        assert.equal(row.label.textContent, row.name);
        assert.deepEqual({ ...row.dataset }, { id: row.id, name: row.name, tags: row.tags.join(","), hasUrl: String(row.hasURL) });
      }
    });
  }

  test("a kept row whose record lost its address loses its Launch entry", async () => {
    const { view } = await logIn();
    const mail = rowFor(view, "mail");
    const launchHidden = () => [...mail.menu.querySelectorAll(".launch-entry")].map((item) => item.hidden);
    assert.deepEqual(launchHidden(), [false, false]);
    platform.answers.get_local_records_for_password = listAnswer("local", [entry(5, "mail", ["Work", "home"], false)]);
    await view.reloadRecordList();
    assert.equal(rowFor(view, "mail"), mail);
    assert.deepEqual(launchHidden(), [true, true]);
  });

  test("the same id twice in an answer gets two rows", async () => {
    const { view } = await logIn("local", { entries: [entry(4, "one"), entry(4, "two")] });
    const [first, second] = view.recordList.getAllLineItems();
    assert.notEqual(first, second);
    assert.deepEqual([first.name, second.name], ["one", "two"]);
    await view.reloadRecordList();
    assert.deepEqual(view.recordList.getAllLineItems().map((row) => row.name), ["one", "two"]);
  });

  test("a row is made only when the list needs it, and makes its content and data attributes only once it is shown", async () => {
    const many = Array.from({ length: 300 }, (_, index) => entry(index + 1, `name ${String(index).padStart(3, "0")}`));
    const createElement = document.createElement;
    let made = 0;
    document.createElement = function (name, ...rest) {
      made += name === "record-list-item" ? 1 : 0;
      return createElement.call(this, name, ...rest);
    };
    let view;
    try {
      ({ view } = await logIn("local", { entries: many }));
    } finally {
      document.createElement = createElement;
    }
    const shown = new Set(view.recordList.getShownLineItems());
    assert.ok(shown.size > 0 && shown.size < 60);
    assert.equal(made, shown.size);
    assert.equal(view.recordList.lineItemCount, 300);
    const all = view.recordList.getAllLineItems();
    for (const row of all) {
      assert.equal(row.childElementCount > 0, shown.has(row), row.name);
      assert.equal(row.hasAttribute("data-name"), shown.has(row), row.name);
    }
    assert.equal(all[250].name, "name 250");
    view.recordList.revealLineItem(all[250]);
    assert.equal(all[250].label.textContent, "name 250");
    assert.equal(all[250].dataset.id, "251");
  });
});

describe("late answers", () => {
  // Remote and local ids overlap, as they do between a service and a store: an action on a
  // remote entry sent as a local command would hit the local row of the same id.
  const REMOTE = [entry(1, "remote-one"), entry(2, "remote-two"), entry(3, "remote-three")];
  const LOCAL = [entry(1, "local-c"), entry(2, "local-a"), entry(3, "local-b")];
  const LOCAL_NAMES = ["local-a", "local-b", "local-c"];
  for (const [cipher, name] of [["cipher-1", "local-c"], ["cipher-2", "local-a"], ["cipher-3", "local-b"]]) {
    DECRYPTED[cipher] ??= { name, password: `${name}-pw` };
  }

  // Answers of the named commands that the test hands out itself, in the order it chooses
  // (with `once`, only each command's next call is held).
  function hold(names, { once = false } = {}) {
    const held = [];
    for (const name of names) {
      const answer = platform.answers[name];
      platform.answers[name] = (args) => new Promise((resolve, reject) => {
        if (once) {
          platform.answers[name] = answer;
        }
        held.push({
          name,
          release() {
            try {
              resolve(typeof answer === "function" ? answer(args) : answer);
            } catch (error) {
              reject(error);
            }
          },
          fail: (error) => reject(error),
        });
      });
    }
    const take = (name) => {
      const index = held.findIndex((candidate) => candidate.name === name);
      assert.ok(index >= 0, `no held answer of ${name}`);
      return held.splice(index, 1)[0];
    };
    return { held, take };
  }

  const errorToasts = () => toasts.filter(([status]) => status === "error");

  // The settings opened from the list clear the service key: the activation on return lists in
  // the old mode at once and, the settings naming another mode, once more in the new one.
  async function switchRemoteToLocal(order, remoteFails) {
    const page = await logIn("remote", { entries: REMOTE });
    page.switcher.open("settings");
    Object.assign(platform.answers, {
      get_standard_settings: settingsAnswer(""),
      get_local_records_for_password: listAnswer("local", LOCAL),
    });
    const { take } = hold(["get_remote_records_for_password", "get_standard_settings", "get_local_records_for_password"], { once: true });
    page.switcher.close();
    await settle();
    for (const step of order) {
      const answer = take(step === "remote" ? "get_remote_records_for_password" : step === "settings" ? "get_standard_settings" : "get_local_records_for_password");
      if (step === "remote" && remoteFails) {
        answer.fail("Remote service returned an error, service may be offline.");
      } else {
        answer.release();
      }
      await settle();
    }
    return page;
  }

  const orders = [
    ["remote", "settings", "local"],
    ["settings", "remote", "local"],
    ["settings", "local", "remote"],
  ];
  for (const order of orders) {
    for (const remoteFails of [false, true]) {
      test(`remote to local, answers ${order.join(", ")}${remoteFails ? " (the remote one failing)" : ""}: the local list, no stale notice`, async () => {
        const { view, state } = await switchRemoteToLocal(order, remoteFails);
        assert.equal(state.getValue("mode"), "local");
        assert.deepEqual(rowNames(view), LOCAL_NAMES);
        assert.deepEqual(state.getValue("records").map(({ name }) => name), LOCAL_NAMES);
        assert.deepEqual(errorToasts(), []);
        // The list loads of the activation: the old mode at once, the new one after the settings.
        assert.deepEqual(commandNames().filter((name) => name.includes("records_for_password")), [
          "get_remote_records_for_password", "get_remote_records_for_password", "get_local_records_for_password",
        ]);
      });
    }
  }

  test("remote to local: Delete and Edit act on the local entry shown, never on a remote id", async () => {
    const { switcher, view } = await switchRemoteToLocal(["settings", "local", "remote"], false);
    platform.calls.length = 0;
    chooseRowItem(rowFor(view, "local-b"), "record.delete");
    deleteDialog(view).querySelector(".submit-button").click();
    await settle();
    assert.deepEqual(platform.calls.filter(([name]) => name.startsWith("delete")), [["delete_record", { recordId: 3 }]]);
    assert.deepEqual(toasts, [["success", "Record successfully deleted."]]);
    chooseRowItem(rowFor(view, "local-a"), "record.edit");
    await settle();
    assert.equal(switcher.activeViewName, "record_form");
    assert.deepEqual(activations.at(-1), ["record_form", { action: "update", record: { ...DECRYPTED["cipher-2"], id: "2" } }]);
  });

  test("a mode change empties the rows and records before the new list arrives", async () => {
    const page = await logIn("remote", { entries: REMOTE });
    page.switcher.open("settings");
    Object.assign(platform.answers, { get_standard_settings: settingsAnswer(""), get_local_records_for_password: listAnswer("local", LOCAL) });
    const { take } = hold(["get_local_records_for_password"]);
    page.switcher.close();
    await settle();
    assert.deepEqual(rows(page.view), []);
    assert.deepEqual(page.state.getValue("records"), []);
    // A row action started now finds nothing to act on.
    page.view.dispatchEvent(new CustomEvent("record.delete", { detail: { id: 1 } }));
    assert.equal(deleteDialog(page.view).classList.contains("is-active"), false);
    take("get_local_records_for_password").release();
    await settle();
    assert.deepEqual(rowNames(page.view), LOCAL_NAMES);
  });

  test("a row action whose decryption answers after the mode changed does nothing", async () => {
    const page = await logIn("remote", { entries: REMOTE });
    const { take } = hold(["decrypt_record"]);
    chooseRowItem(rowFor(page.view, "remote-one"), "record.edit");
    await settle();
    page.switcher.open("settings");
    Object.assign(platform.answers, { get_standard_settings: settingsAnswer(""), get_local_records_for_password: listAnswer("local", LOCAL) });
    page.switcher.close();
    await settle();
    take("decrypt_record").release();
    await settle();
    assert.equal(page.switcher.activeViewName, "application");
    assert.deepEqual(toasts, []);
  });

  const permutations = (items) => (items.length <= 1 ? [items] : items.flatMap((item, index) =>
    permutations([...items.slice(0, index), ...items.slice(index + 1)]).map((rest) => [item, ...rest])));
  for (const order of permutations([0, 1, 2])) {
    test(`filter keystrokes answered in the order ${order.join(", ")}: the rows match the text shown`, async () => {
      const { view } = await logIn();
      const before = rowNames(view);
      const { held } = hold(["get_local_records_for_password"]);
      for (const text of ["m", "b", "ank"]) {
        typeInHeader(view, text);
      }
      await settle();
      const answers = [...held];
      for (const index of order) {
        answers[index].release();
        await settle();
        // Until the latest answer is in, the rows are those shown before the typing.
        assert.deepEqual(rowNames(view), index === 2 || order.indexOf(2) < order.indexOf(index) ? ["bank", "Bank"] : before);
      }
      assert.equal(headerInput(view).value, "ank");
      assert.deepEqual(rowNames(view), ["bank", "Bank"]);
    });
  }

  test("only the failure of the latest keystroke's list is shown", async () => {
    const { view } = await logIn("remote");
    const { held } = hold(["get_remote_records_for_password"]);
    typeInHeader(view, "m");
    typeInHeader(view, "ma");
    await settle();
    const [first, second] = held;
    first.fail("offline");
    await settle();
    assert.deepEqual(errorToasts(), []);
    second.fail("offline");
    await settle();
    assert.deepEqual(errorToasts(), [["error", "Failed to retrieve records from the remote service. Cause: offline"]]);
  });

  for (const mode of ["local", "remote"]) {
    test(`${mode}: Continue pressed twice deletes once and says so once`, async () => {
      const { view } = await logIn(mode);
      const command = mode === "local" ? "delete_record" : "delete_remote_record";
      const { take } = hold([command]);
      chooseRowItem(rowFor(view, "Bank"), "record.delete");
      const submit = deleteDialog(view).querySelector(".submit-button");
      submit.click();
      await settle();
      assert.equal(submit.disabled, true);
      submit.click();
      await settle();
      take(command).release();
      await settle();
      assert.deepEqual(platform.calls.filter(([name]) => name === command).length, 1);
      assert.deepEqual(toasts, [["success", "Record successfully deleted."]]);
      assert.equal(submit.disabled, false);
    });
  }

  test("a deletion answered after a time-out and a new log-in shows nothing in the new session", async () => {
    const page = await logIn();
    const { take } = hold(["delete_record"]);
    chooseRowItem(rowFor(page.view, "Bank"), "record.delete");
    deleteDialog(page.view).querySelector(".submit-button").click();
    await settle();
    page.state.onApplicationTimeOut();
    page.switcher.open("application", { passwordHash: KEY_OTHER });
    await settle();
    platform.calls.length = 0;
    take("delete_record").release();
    await settle();
    assert.deepEqual(toasts, []);
    assert.deepEqual(commandNames(), []);
    assert.equal(deleteDialog(page.view).querySelector(".submit-button").disabled, false);
  });
});
