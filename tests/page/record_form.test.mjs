import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, loadPageScript, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { fakePlatform } from "./support/fake_platform.mjs";

const dom = installDom();
loadPageScript(dom, "node_modules/simple-notify/dist/simple-notify.min.js");
globalThis.Notify = dom.window.Notify;
// The form starts the inactivity timer and a focus delay; time moves only when a test says so.
const clock = new FakeClock().install();
after(() => {
  clock.uninstall();
  dom.window.close();
});

const { default: View } = await import("../../web/js/components/view.js");
await import("../../web/js/components/view-switcher.js");
await import("../../web/js/components/record-form.js");
const { CHARACTER_SETS, RECORD_TOO_LARGE_TEXT, REFUSED_URL_TEXT } = await import("../../web/js/utilities.js");

const KEY = "cd".repeat(32);
const PAYLOAD = `<img src=x onerror="window.hacked=1"> & "quoted"`;

// The record form's own markup exactly as the main page carries it.
const FORM_MARKUP = readRepositoryFile("web/application.html").match(/<record-form[\s\S]*?<\/record-form>/)[0];

class StandInView extends View {
  activated() {}
}
customElements.define("stand-in-view", StandInView);

let output;
let platform;
let switcher;
let form;

// The page as it is while the form is open on top of the list: stack log-in, application,
// record_form, with the list's state in place.
function mount({ records = [], mode = "local", answers = {}, state = {} } = {}) {
  const host = document.createElement("div");
  host.innerHTML = `<view-switcher>
      <stand-in-view slot="view" name="log-in"></stand-in-view>
      <stand-in-view slot="view" name="application"></stand-in-view>
      ${FORM_MARKUP}
    </view-switcher>`;
  document.body.replaceChildren(host);
  platform = fakePlatform({ select_random_characters: ({ length }) => "x".repeat(Math.max(length, 0)), ...answers });
  platform.clipboard = { writeText: (text) => platform.core.invoke("clipboard.writeText", text) };
  window.platform = platform;
  switcher = host.firstElementChild;
  form = switcher.querySelector("record-form");
  const values = { mode, passwordHash: KEY, records, passwordLength: 12, passwordCharacterSet: "alphanumeric_mixed", ...state };
  for (const [key, value] of Object.entries(values)) {
    switcher.stateManager.setValue(key, value);
  }
  switcher.open("application", { passwordHash: KEY });
  return form;
}

function open(data) {
  switcher.open("record_form", data);
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const $ = (selector) => form.querySelector(selector);
const field = (name) => form.querySelector(`[slot="form"] [name="${name}"]`);
const generatorField = (name) => $(`#password_generator_modal [name="${name}"]`);

function type(name, text) {
  const input = field(name);
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function fill(values) {
  for (const [name, text] of Object.entries(values)) {
    if (name === "tags") {
      field(name).value = text;
    } else {
      type(name, text);
    }
  }
}

function click(selector) {
  $(selector).click();
}

// The error texts under the fields that are showing.
function shownErrors() {
  return [...$('[slot="form"]').querySelectorAll(".help")]
    .filter((help) => !help.classList.contains("is-hidden"))
    .map((help) => help.textContent);
}

function toasts() {
  return [...document.querySelectorAll(".sn-notify")].map((toast) => [
    toast.querySelector(".sn-notify-title").textContent,
    toast.querySelector(".sn-notify-text").textContent,
  ]);
}

function commands(name) {
  return platform.calls.filter(([command]) => command === name).map(([, args]) => args);
}

function isOpen(selector) {
  return $(selector).classList.contains("is-active");
}

function tagEntries() {
  return [...$("#tag_selector_list").querySelectorAll(".tag-filter-list-entry")].map((entry) => [
    entry.querySelector(".tag-label").textContent,
    entry.querySelector(".tag-checkbox").checked,
  ]);
}

const entry = (id, name, tags = "") => ({ data: `cipher-${id}`, id, tags, hasURL: false, name });
const STORED = JSON.stringify({ id: 1, data: "ab", hasURL: true, name: "n" });

beforeEach(() => {
  output = captureConsole();
});
afterEach(() => {
  output.restore();
  clock.tick(10 * 60 * 1000);
  document.body.replaceChildren();
});

describe("validation", () => {
  const records = [entry(1, "Bank"), entry(2, "Mail")];
  const NAME = "You must enter a unique name for your record.";
  const PASSWORD = "You must enter a password for your record.";
  const URL_TEXT = "You must enter a valid URL.";
  const valid = { name: "Shop", password: "secret", url: "" };
  const cases = [
    { what: "a new name", values: valid, errors: [] },
    { what: "a listed name", values: { ...valid, name: "Bank" }, errors: [NAME] },
    { what: "a listed name once trimmed", values: { ...valid, name: "  Bank\t" }, errors: [NAME] },
    { what: "a listed name in other letter case", values: { ...valid, name: "BANK" }, errors: [] },
    { what: "an empty name", values: { ...valid, name: "" }, errors: [NAME] },
    { what: "a name of spaces", values: { ...valid, name: "   " }, errors: [NAME] },
    { what: "a password of spaces", values: { ...valid, password: "   " }, errors: [PASSWORD] },
    { what: "an empty password", values: { ...valid, password: "" }, errors: [PASSWORD] },
    { what: "a URL without a scheme", values: { ...valid, url: "example.com/login" }, errors: [URL_TEXT] },
    { what: "an absolute URL", values: { ...valid, url: "https://example.com/login" }, errors: [] },
    { what: "only the first failing check shows", values: { name: "Bank", password: " ", url: "x" }, errors: [NAME] },
  ];
  for (const { what, values, errors } of cases) {
    test(`Create with ${what}: ${errors.length ? "refused" : "stored"}`, async () => {
      mount({ records, answers: { store_record: STORED } });
      open({ action: "create" });
      fill(values);
      click(".submit-record-create");
      await settle();
      assert.deepEqual(shownErrors(), errors);
      assert.equal(commands("store_record").length, errors.length ? 0 : 1);
      assert.equal(switcher.activeViewName, errors.length ? "record_form" : "application");
    });
  }

  const updates = [
    { what: "its own unchanged name", id: 1, name: "Bank", errors: [] },
    { what: "another record's name", id: 1, name: "Mail", errors: [NAME] },
  ];
  for (const { what, id, name, errors } of updates) {
    test(`Update with ${what}: ${errors.length ? "refused" : "sent"}`, async () => {
      mount({ records, answers: { decrypt_record: JSON.stringify({ name: "Bank", password: "p" }), update_record: STORED } });
      open({ action: "update", record: { id: String(id), name: "Bank", password: "p" } });
      type("name", name);
      assert.deepEqual(shownErrors(), errors, "the live check agrees");
      click(".submit-record-update");
      await settle();
      assert.deepEqual(shownErrors(), errors);
      assert.equal(commands("update_record").length, errors.length ? 0 : 1);
    });
  }

  test("live checks show and hide each field's own text as the user types", () => {
    mount({ records });
    open({ action: "create" });
    type("name", "Bank");
    type("password", " ");
    type("url", "nope");
    assert.deepEqual(shownErrors(), [NAME, PASSWORD, URL_TEXT]);
    type("name", "Bank 2");
    type("password", "p");
    type("url", "");
    assert.deepEqual(shownErrors(), []);
  });
});

describe("the record object", () => {
  const cases = [
    { what: "an empty tag field stores the empty text", tags: "", stored: "" },
    { what: "tags from the selector store an array", tags: "Work, home", stored: ["Work", "home"] },
  ];
  for (const { what, tags, stored } of cases) {
    test(`${what}; members in form order, no id or passwordCopy`, async () => {
      mount({ answers: { store_record: STORED } });
      open({ action: "create" });
      fill({ name: " Shop ", userName: "me", password: "pw", url: "https://shop.example/", tags });
      field("notes").value = "line 1\nline 2";
      click(".submit-record-create");
      await settle();
      const [{ passwordHashHex, record }] = commands("store_record");
      assert.equal(passwordHashHex, KEY);
      assert.deepEqual(Object.entries(JSON.parse(record)), [
        ["name", " Shop "],
        ["userName", "me"],
        ["password", "pw"],
        ["url", "https://shop.example/"],
        ["tags", stored],
        ["notes", "line 1\nline 2"],
      ]);
    });
  }

  test("remote mode sends the same record through the remote create command", async () => {
    mount({ mode: "remote", answers: { store_remote_record: STORED } });
    open({ action: "create" });
    fill({ name: "Shop", password: "pw" });
    click(".submit-record-create");
    await settle();
    assert.deepEqual(commands("store_record"), []);
    assert.equal(JSON.parse(commands("store_remote_record")[0].record).name, "Shop");
  });
});

describe("opening the form", () => {
  const cases = [
    { what: "tags as an array", record: { tags: ["a", "b c"], url: "https://x.example" }, tags: "a, b c", url: "https://x.example" },
    { what: "tags as a text, no url member", record: { tags: "" }, tags: "", url: "" },
    { what: "no tags member", record: { url: "https://y.example" }, tags: "", url: "https://y.example" },
  ];
  for (const { what, record, tags, url } of cases) {
    test(`update with ${what} fills the fields`, () => {
      mount();
      open({ action: "update", record: { id: "7", name: "n", userName: "u", password: "s3cr3t-pw", notes: "x", ...record } });
      assert.deepEqual(
        ["id", "name", "userName", "password", "url", "tags", "notes"].map((name) => field(name).value),
        ["7", "n", "u", "s3cr3t-pw", url, tags, "x"],
      );
      assert.equal(JSON.stringify([output.logs, output.errors]).includes("s3cr3t"), false, "nothing of the record in the console");
      assert.equal($(".update-title").classList.contains("is-hidden"), false);
      assert.equal($(".submit-record-create").classList.contains("is-hidden"), true);
    });
  }

  test("create after an update shows an empty form in create mode; name gets the focus", () => {
    mount();
    open({ action: "update", record: { id: "7", name: "n", password: "p" } });
    click(".cancel-record-form");
    open({});
    assert.deepEqual([field("id").value, field("name").value, field("password").value], ["", "", ""]);
    assert.deepEqual(
      [".create-title", ".submit-record-create", ".update-title", ".submit-record-update"].map((s) =>
        $(s).classList.contains("is-hidden"),
      ),
      [false, false, true, true],
    );
    clock.tick(300);
    assert.equal(document.activeElement, field("name"));
  });

  test("update without a record says so and leaves the fields empty", () => {
    mount();
    open({ action: "update" });
    assert.deepEqual(toasts(), [["Error", "No record provided to populate the form."]]);
    assert.equal(field("name").value, "");
  });
});

describe("create and update outcomes", () => {
  test("a failed create keeps the form open with its content and logs the cause", async () => {
    mount({ answers: { store_record: () => Promise.reject("Failed to store record. Cause: disk full") } });
    open({ action: "create" });
    fill({ name: "Shop", password: "pw" });
    click(".submit-record-create");
    await settle();
    assert.equal(switcher.activeViewName, "record_form");
    assert.deepEqual([field("name").value, field("password").value], ["Shop", "pw"]);
    assert.deepEqual(toasts(), [["Error", "Unexpected error occurred while creating record."]]);
    assert.ok(output.errors.some(([line]) => line === "Failed to create record. Cause: Failed to store record. Cause: disk full"));
  });

  test("a record past the size cap keeps the form open and says why, for create and update", async () => {
    const big = { name: "Shop", password: "pw", notes: "n".repeat(2000) };
    for (const [command, action, button] of [["store_record", "create", ".submit-record-create"], ["update_record", "update", ".submit-record-update"]]) {
      mount({
        records: [entry(4, "Bank")],
        answers: {
          decrypt_record: () => JSON.stringify({ name: "Bank", password: "old" }),
          [command]: () => Promise.reject(RECORD_TOO_LARGE_TEXT),
        },
      });
      open(action === "create" ? { action } : { action, record: { id: "4", name: "Bank", password: "old" } });
      fill(big);
      click(button);
      await settle();
      assert.equal(switcher.activeViewName, "record_form", command);
      assert.equal(field("notes").value, big.notes, command);
      assert.deepEqual(toasts(), [["Error", RECORD_TOO_LARGE_TEXT]], command);
    }
  });

  test("a stored record closes the form, empties it and reports success", async () => {
    mount({ answers: { store_record: STORED } });
    open({ action: "create" });
    fill({ name: "Shop", password: "pw" });
    click(".submit-record-create");
    await settle();
    assert.equal(switcher.activeViewName, "application");
    assert.deepEqual([field("name").value, field("password").value], ["", ""]);
    assert.deepEqual(toasts(), [["Success", "Record successfully created."]]);
  });

  test("an update decrypts the listed entry and sends the merged record under the same id", async () => {
    const stored = { name: "Bank", password: "old", vantorell: { ownerId: "o-1" } };
    mount({ records: [entry(4, "Bank")], answers: { decrypt_record: JSON.stringify(stored), update_record: STORED } });
    open({ action: "update", record: { id: "4", ...stored } });
    type("password", "new");
    click(".submit-record-update");
    await settle();
    assert.deepEqual(commands("decrypt_record"), [{ passwordHash: KEY, record: "cipher-4" }]);
    const [{ recordId, record }] = commands("update_record");
    const sent = JSON.parse(record);
    assert.equal(recordId, 4);
    assert.deepEqual([sent.password, sent.vantorell, sent.passwordHistory.map((e) => e.password)], ["new", { ownerId: "o-1" }, ["old"]]);
    assert.deepEqual(toasts(), [["Success", "Record successfully updated."]]);
  });

  const refusals = [
    { what: "an id that is not a number", id: "abc", records: [entry(4, "Bank")], message: "Record ID is not a valid number." },
    { what: "a record no longer listed", id: "4", records: [entry(5, "Other")], message: "Record not found." },
  ];
  for (const { what, id, records, message } of refusals) {
    test(`Update with ${what} says "${message}" and sends nothing`, async () => {
      mount({ records });
      open({ action: "update", record: { id, name: "Bank", password: "p" } });
      click(".submit-record-update");
      await settle();
      assert.deepEqual(toasts(), [["Error", message]]);
      assert.deepEqual(platform.calls, []);
    });
  }

  test("a failed update keeps the form open and logs the cause", async () => {
    mount({ records: [entry(4, "Bank")], answers: { decrypt_record: () => Promise.reject("bad key") } });
    open({ action: "update", record: { id: "4", name: "Bank", password: "p" } });
    click(".submit-record-update");
    await settle();
    assert.equal(switcher.activeViewName, "record_form");
    assert.deepEqual(toasts(), [["Error", "Unexpected error occurred while updating record."]]);
    assert.ok(output.errors.some(([line]) => line === "Failed to update record. Cause: bad key"));
  });

  test("Cancel stores nothing and returns to the list", () => {
    mount();
    open({ action: "create" });
    fill({ name: "Shop", password: "pw" });
    click(".cancel-record-form");
    assert.equal(switcher.activeViewName, "application");
    assert.deepEqual(platform.calls, []);
  });
});

describe("copy and launch", () => {
  const copies = [
    { button: ".copy-user-name", field: "userName", message: "User name copied to clipboard." },
    { button: ".copy-password", field: "password", message: "Password copied to clipboard." },
  ];
  for (const { button, field: name, message } of copies) {
    test(`${button} copies the field's text, and does nothing on a blank field`, async () => {
      mount();
      open({ action: "create" });
      type(name, "  ");
      click(button);
      await settle();
      assert.deepEqual([platform.calls, toasts()], [[], []]);
      type(name, "s3cret value");
      click(button);
      await settle();
      assert.deepEqual(platform.calls, [["clipboard.writeText", "s3cret value"]]);
      assert.deepEqual(toasts(), [["Success", message]]);
    });
  }

  const launches = [
    { url: "https://bank.example/login", opened: ["https://bank.example/login"], toast: [] },
    { url: "", opened: [], toast: [] },
    { url: "bank.example", opened: [], toast: [] },
    { url: "javascript:alert(1)", opened: [], toast: [["Error", REFUSED_URL_TEXT]] },
    { url: "FILE:///etc/passwd", opened: [], toast: [["Error", REFUSED_URL_TEXT]] },
    { url: "smb://share.example/docs", opened: [], toast: [["Error", REFUSED_URL_TEXT]] },
    { url: "help:gnome-help", opened: [], toast: [["Error", REFUSED_URL_TEXT]] },
    { url: "https://bank.example/a b", opened: [], toast: [["Error", REFUSED_URL_TEXT]] },
  ];
  for (const { url, opened, toast } of launches) {
    test(`Launch with ${JSON.stringify(url)} opens ${opened.length ? "it" : "nothing"}`, async () => {
      mount();
      open({ action: "create" });
      type("url", url);
      click(".open-url-link");
      await settle();
      assert.deepEqual(commands("open_url").map((args) => args.url), opened);
      assert.deepEqual(toasts(), toast);
    });
  }
});

describe("password generator", () => {
  test("opening reads the configured length and set, generates and restarts the timer", async () => {
    mount({ state: { passwordLength: 20, passwordCharacterSet: "alphanumeric_mixed_symbols" } });
    open({ action: "create" });
    click(".open-password-generator");
    assert.ok(isOpen("#password_generator_modal"));
    assert.deepEqual([generatorField("passwordLength").value, generatorField("characterSet").value], ["20", "alphanumeric_mixed_symbols"]);
    await settle();
    assert.deepEqual(commands("select_random_characters"), [{ text: CHARACTER_SETS.alphanumeric_mixed_symbols, length: 20 }]);
    assert.equal(generatorField("generatedPassword").value, "x".repeat(20));
    assert.ok(output.logs.some(([line]) => line === "Application time out (re-)started"));
  });

  test("a set key that is none of the four leaves the select without a choice", async () => {
    mount({ answers: { select_random_characters: () => Promise.reject('Invalid argument "text"') }, state: { passwordCharacterSet: "emoji" } });
    open({ action: "create" });
    click(".open-password-generator");
    await settle();
    assert.equal(generatorField("characterSet").selectedIndex, -1);
    assert.deepEqual(commands("select_random_characters"), [{ text: undefined, length: 12 }]);
    assert.deepEqual(toasts(), [["Error", 'Failed to generate password. Cause: Invalid argument "text"']]);
  });

  const triggers = [
    { what: "a length typed", act: () => { generatorField("passwordLength").value = "7"; generatorField("passwordLength").dispatchEvent(new Event("input")); }, length: 7 },
    { what: "a set chosen", act: () => { generatorField("characterSet").value = "alphanumeric_lower"; generatorField("characterSet").dispatchEvent(new Event("change")); }, length: 12 },
    { what: "Generate pressed", act: () => click(".generate-password-button"), length: 12 },
  ];
  for (const { what, act, length } of triggers) {
    test(`${what} generates again`, async () => {
      mount();
      open({ action: "create" });
      click(".open-password-generator");
      act();
      await settle();
      assert.equal(commands("select_random_characters").length, 2);
      assert.equal(commands("select_random_characters")[1].length, length);
    });
  }

  for (const length of ["0", "-3"]) {
    test(`length ${length} leaves the field empty and "Use Password" does nothing`, async () => {
      mount();
      open({ action: "create" });
      type("password", "kept");
      click(".open-password-generator");
      generatorField("passwordLength").value = length;
      generatorField("passwordLength").dispatchEvent(new Event("input"));
      await settle();
      // Only the opening's length of 12 was sent.
      assert.deepEqual(commands("select_random_characters").map((args) => args.length), [12]);
      assert.equal(generatorField("generatedPassword").value, "");
      click("#password_generator_modal .submit-button");
      assert.ok(isOpen("#password_generator_modal"), "the dialog stays open");
      assert.equal(field("password").value, "kept");
    });
  }

  // The length field: what is sent for each text typed, and whether the field is marked.
  const lengthTexts = [
    { text: "1", sent: 1 },
    { text: "4096", sent: 4096 },
    { text: "016", sent: 16 },
    { text: "", sent: null },
    { text: "0", sent: null },
    { text: "-3", sent: null },
    { text: "4097", sent: null },
    { text: "99999999999", sent: null },
    { text: "12.5", sent: null },
    { text: "1e3", sent: null },
    { text: "abc", sent: null },
  ];
  for (const { text, sent } of lengthTexts) {
    test(`length field ${JSON.stringify(text)}: ${sent === null ? "marked, nothing sent" : `asks for ${sent}`}`, async () => {
      mount();
      open({ action: "create" });
      click(".open-password-generator");
      await settle();
      const lengthField = generatorField("passwordLength");
      lengthField.value = text;
      lengthField.dispatchEvent(new Event("input"));
      await settle();
      const help = $("#password_generator_modal .generator-length-help");
      const sentLengths = commands("select_random_characters").map((args) => args.length);
      if (sent === null) {
        assert.deepEqual(sentLengths, [12]);
        assert.ok(lengthField.classList.contains("is-danger"));
        assert.ok(!help.classList.contains("is-hidden"));
        assert.equal(help.textContent, "Enter a whole number from 1 to 4096.");
        assert.equal(generatorField("generatedPassword").value, "");
        assert.ok($("#password_generator_modal .submit-button").disabled);
        assert.deepEqual(toasts(), [], "a text under the field, no notice");
      } else {
        assert.deepEqual(sentLengths, [12, sent]);
        assert.ok(!lengthField.classList.contains("is-danger"));
        assert.ok(help.classList.contains("is-hidden"));
        assert.equal(generatorField("generatedPassword").value, "x".repeat(sent));
      }
    });
  }

  test("a password asked for before the length went wrong does not land in the field", async () => {
    const pending = [];
    mount({ answers: { select_random_characters: () => new Promise((resolve) => pending.push(resolve)) } });
    open({ action: "create" });
    click(".open-password-generator");
    generatorField("passwordLength").value = "";
    generatorField("passwordLength").dispatchEvent(new Event("input"));
    pending[0]("late");
    await settle();
    assert.equal(generatorField("generatedPassword").value, "");
    assert.ok($("#password_generator_modal .submit-button").disabled);
  });

  test("the length field offers the bounds to the number input", () => {
    mount();
    assert.deepEqual([generatorField("passwordLength").min, generatorField("passwordLength").max], ["1", "4096"]);
  });

  test("the answer that arrives last wins, whatever order the requests went in", async () => {
    const pending = [];
    mount({ answers: { select_random_characters: () => new Promise((resolve) => pending.push(resolve)) } });
    open({ action: "create" });
    click(".open-password-generator");
    click(".generate-password-button");
    click(".generate-password-button");
    const [first, second, third] = pending;
    for (const [answer, text] of [[second, "second"], [third, "third"], [first, "first"]]) {
      answer(text);
      await settle();
    }
    assert.equal(generatorField("generatedPassword").value, "first");
  });

  test('"Use Password" puts the password in the form, closes the dialog and clears its error', async () => {
    mount();
    open({ action: "create" });
    click(".submit-record-create");
    assert.deepEqual(shownErrors(), ["You must enter a unique name for your record."]);
    type("name", "Shop");
    click(".submit-record-create");
    assert.deepEqual(shownErrors(), ["You must enter a password for your record."]);
    click(".open-password-generator");
    await settle();
    click("#password_generator_modal .submit-button");
    assert.equal(field("password").value, "x".repeat(12));
    assert.equal(isOpen("#password_generator_modal"), false);
    assert.deepEqual(shownErrors(), []);
  });

  test("Cancel and the cross only close the dialog", async () => {
    mount();
    open({ action: "create" });
    for (const closer of $("#password_generator_modal").querySelectorAll(".cancel-modal")) {
      click(".open-password-generator");
      await settle();
      closer.click();
      assert.equal(isOpen("#password_generator_modal"), false);
      assert.equal(field("password").value, "");
    }
  });
});

describe("tag selector", () => {
  const records = [entry(1, "a", ["b", "A"]), entry(2, "b", ""), entry(3, "c", ["a", "B", " ", "b"]), entry(4, "d", [PAYLOAD])];

  test("offers the tags in use once each, in character-code order, none ticked", () => {
    mount({ records });
    open({ action: "update", record: { id: "3", name: "c", password: "p", tags: ["a", "B"] } });
    field("tags").click();
    assert.ok(isOpen("#tag_selector_modal"));
    assert.deepEqual(tagEntries(), [["<img src=x onerror=\"window.hacked=1\"> & \"quoted\"", false], ["A", false], ["B", false], ["a", false], ["b", false]]);
    assert.equal($("#tag_selector_list img"), null, "a tag is text, never markup");
  });

  test('"Use Selected" with nothing ticked empties the tags', () => {
    mount({ records });
    open({ action: "update", record: { id: "3", name: "c", password: "p", tags: ["a", "B"] } });
    field("tags").click();
    click("#tag_selector_modal .submit-button");
    assert.equal(field("tags").value, "");
    assert.equal(isOpen("#tag_selector_modal"), false);
  });

  test('ticked entries, top to bottom, become the tags; "Add" puts a ticked entry on top, once per tag', () => {
    mount({ records });
    open({ action: "create" });
    field("tags").click();
    const newTag = $('#tag_selector_modal [name="newTag"]');
    for (const text of ["  new ", "new"]) {
      newTag.value = text;
      click(".add-tag");
      assert.equal(newTag.value, "");
    }
    newTag.value = "   ";
    click(".add-tag");
    for (const entryElement of $("#tag_selector_list").children) {
      if (entryElement.querySelector(".tag-label").textContent === "a") entryElement.querySelector(".tag-checkbox").click();
    }
    assert.deepEqual(tagEntries().slice(0, 2), [["new", true], [PAYLOAD, false]]);
    click("#tag_selector_modal .submit-button");
    assert.equal(field("tags").value, "new, a");
  });

  // A tag appears once in a record's tags, compared as the filter compares them: exact text.
  const adds = [
    { what: "a listed tag ticked already", tick: ["a"], add: "a", tags: "a", top: ["a", true] },
    { what: "a listed tag not ticked", tick: [], add: " b ", tags: "b", top: ["b", true] },
    { what: "a tag that differs from an added one in letter case", tick: [], add: ["x", "X"], tags: "X, x", top: ["X", true] },
    { what: "a tag added before", tick: ["b"], add: ["x", "x"], tags: "x, b", top: ["x", true] },
  ];
  for (const { what, tick, add, tags, top } of adds) {
    test(`"Add" of ${what} leaves one entry of it, ticked; the field holds each tag once`, () => {
      mount({ records });
      open({ action: "create" });
      field("tags").click();
      for (const entryElement of $("#tag_selector_list").children) {
        if (tick.includes(entryElement.querySelector(".tag-label").textContent)) entryElement.querySelector(".tag-checkbox").click();
      }
      const newTag = $('#tag_selector_modal [name="newTag"]');
      for (const text of [add].flat()) {
        newTag.value = text;
        click(".add-tag");
      }
      const labels = tagEntries().map(([label]) => label);
      assert.equal(new Set(labels).size, labels.length, `each tag listed once: ${labels}`);
      assert.deepEqual(tagEntries()[0], top);
      click("#tag_selector_modal .submit-button");
      assert.equal(field("tags").value, tags);
    });
  }

  test("Cancel keeps the tags the field had", () => {
    mount({ records });
    open({ action: "update", record: { id: "1", name: "a", password: "p", tags: ["b"] } });
    field("tags").click();
    click("#tag_selector_modal .modal-card-foot .cancel-modal");
    assert.equal(field("tags").value, "b");
    assert.equal(isOpen("#tag_selector_modal"), false);
  });
});

describe("repeated presses and late answers", () => {
  // The command answers wait until the test releases them.
  function holding(command) {
    const pending = [];
    return {
      pending,
      answers: { [command]: () => new Promise((resolve, reject) => pending.push({ resolve, reject })) },
    };
  }

  const updateRecord = { id: "4", name: "Bank", password: "old" };
  const submissions = {
    create: {
      command: "store_record",
      open: () => open({ action: "create" }),
      fillIn: () => fill({ name: "Shop", password: "pw" }),
      button: ".submit-record-create",
      success: "Record successfully created.",
      failure: "Unexpected error occurred while creating record.",
    },
    update: {
      command: "update_record",
      open: () => open({ action: "update", record: updateRecord }),
      fillIn: () => type("password", "new"),
      button: ".submit-record-update",
      success: "Record successfully updated.",
      failure: "Unexpected error occurred while updating record.",
    },
  };

  // Each case: what the user does while the first submission is on its way; the view then
  // active, whether the answer is a success, and the toasts that follow the answer.
  const cases = [
    { what: "pressed twice", meanwhile: (sub) => click(sub.button), view: "application", toasts: (sub) => [["Success", sub.success]] },
    { what: "then Cancel", meanwhile: () => click(".cancel-record-form"), view: "application", toasts: (sub) => [["Success", sub.success]] },
    { what: "then Cancel and open again", meanwhile: (sub) => { click(".cancel-record-form"); sub.open(); }, view: "record_form", toasts: (sub) => [["Success", sub.success]] },
    { what: "pressed twice, failing", meanwhile: (sub) => click(sub.button), fails: true, view: "record_form", toasts: (sub) => [["Error", sub.failure]] },
    { what: "then Cancel, failing", meanwhile: () => click(".cancel-record-form"), fails: true, view: "application", toasts: () => [] },
    { what: "then a time-out and a new log-in", meanwhile: () => {
      switcher.stateManager.onApplicationTimeOut();
      switcher.stateManager.setValue("passwordHash", KEY);
      switcher.open("application", { passwordHash: KEY });
    }, view: "application", toasts: () => [] },
  ];
  for (const [kind, sub] of Object.entries(submissions)) {
    for (const { what, meanwhile, fails = false, view, toasts: expected } of cases) {
      test(`${kind} ${what}: one command, the answer closes no view it does not own`, async () => {
        const { pending, answers } = holding(sub.command);
        mount({ records: [entry(4, "Bank")], answers: { decrypt_record: JSON.stringify(updateRecord), ...answers } });
        sub.open();
        sub.fillIn();
        click(sub.button);
        await settle();
        assert.equal($(sub.button).disabled, true, "disabled while on its way");
        meanwhile(sub);
        await settle();
        assert.equal(pending.length, 1, `one ${sub.command}`);
        const before = toasts().length;
        if (fails) {
          pending[0].reject("refused");
        } else {
          pending[0].resolve(STORED);
        }
        await settle();
        assert.equal(switcher.activeViewName, view);
        assert.equal(switcher.previousViewName, view === "application" ? "log-in" : "application");
        assert.deepEqual(toasts().slice(before), expected(sub));
        // No answer may end a session behind the user's back: the key stays with the view shown.
        assert.equal(switcher.stateManager.exists("passwordHash"), true);
        assert.equal($(sub.button).disabled, false);
        assert.equal(commands(sub.command).length, 1);
      });
    }
  }
});

describe("end of the session", () => {
  const overdue = [
    { what: "Generate", act: () => click(".generate-password-button") },
    { what: "a change of the character set", act: () => generatorField("characterSet").dispatchEvent(new Event("change", { bubbles: true })) },
    { what: "Use Password", act: () => click("#password_generator_modal .submit-button") },
  ];
  for (const { what, act } of overdue) {
    test(`${what} after the machine slept past the time-out ends the session and draws nothing`, async () => {
      mount();
      open({ action: "create" });
      click(".open-password-generator");
      await settle();
      switcher.stateManager.startApplicationTimeOut();
      clock.sleep(600000);
      platform.calls.length = 0;
      act();
      await settle();
      assert.equal(switcher.activeViewName, "log-in");
      assert.deepEqual(platform.calls, []);
      assert.equal(field("password").value, "");
    });
  }

  test("the time-out empties the form, both dialogs and the tag list, and a late password stays out", async () => {
    const pending = [];
    mount({
      records: [entry(1, "Bank", ["work"])],
      answers: { select_random_characters: () => new Promise((resolve) => pending.push(resolve)) },
    });
    open({ action: "update", record: { id: "1", name: "Bank", userName: "me", password: "hunter2", notes: "pin 1234", tags: ["work"] } });
    field("tags").click();
    click("#tag_selector_modal .cancel-modal");
    click(".open-password-generator");
    pending.shift()("generated-1");
    await settle();
    click(".generate-password-button");
    clock.tick(600000);
    pending.shift()("generated-late");
    await settle();

    assert.equal(switcher.activeViewName, "log-in");
    const texts = [...form.querySelectorAll("input, textarea")].map((input) => input.value).filter((value) => value !== "");
    assert.deepEqual(texts, [], "no field keeps a value");
    assert.deepEqual([isOpen("#password_generator_modal"), isOpen("#tag_selector_modal")], [false, false]);
    assert.deepEqual(tagEntries(), []);
    for (const secret of ["hunter2", "pin 1234", "generated", "work", "Bank"]) {
      assert.equal(form.textContent.includes(secret), false, `${secret} is gone`);
    }
  });
});
