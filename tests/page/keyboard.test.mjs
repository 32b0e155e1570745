// The whole main page by keyboard: the five dialogs keep the focus while they are open and give
// it back when they close, the record form answers Escape and Enter, and the list view puts the
// focus where the user's work goes on.

import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { fakePlatform } from "./support/fake_platform.mjs";
import { press, tabWalk, deepActiveElement } from "./support/keyboard.mjs";
import { containsDeep } from "../../web/js/utilities/dialog.js";

const dom = installDom(readRepositoryFile("web/application.html"));
globalThis.Notify = class {};
// Focus delays and the inactivity timer wait for the test's say-so.
const clock = new FakeClock().install();
after(() => {
  clock.uninstall();
  dom.window.close();
});

for (const module of [
  "view-switcher", "dropdown-menu", "multi-select-list", "vertical-list", "record-list-item",
  "record-form", "record-importer", "toolbar", "log-in-view", "settings-view", "application-view",
]) {
  await import(`../../web/js/components/${module}.js`);
}

const KEY = "ab".repeat(32);
// The base style sheet's rule for closed dialogs, which the DOM library does not load.
const closedDialogs = document.createElement("style");
closedDialogs.textContent = ".modal:not(.is-active) { display: none; }";
document.head.append(closedDialogs);
const PAGE_BODY = document.body.innerHTML;

const entry = (id, name, tags = "", hasURL = false) => ({ data: `cipher-${id}`, id, tags, hasURL, name });
const LISTED = [entry(3, "Bank", ["money"], true), entry(4, "Mail", ["work", "home"], false), entry(8, "Shop", "")];

let platform;
let output;
let listed;

function mount({ termsAccepted = "2026-01-01T00:00:00Z" } = {}) {
  listed = [...LISTED];
  platform = fakePlatform({
    get_application_settings: JSON.stringify({ operationMode: "local", serviceURL: "", termsAccepted, termsRemoted: "false" }),
    terms_accepted: null,
    hash_password: KEY,
    get_standard_settings: JSON.stringify([
      { id: 1, key: "password.length", value: "12" },
      { id: 2, key: "password.character_set", value: "alphanumeric_mixed" },
      { id: 3, key: "service.key", value: "" },
    ]),
    get_local_records_for_password: () => JSON.stringify({ records: listed }),
    decrypt_record: ({ record }) => JSON.stringify({ name: record, userName: "u", password: "p", url: "", tags: "", notes: "" }),
    select_random_characters: ({ length }) => "x".repeat(length),
    store_record: ({ record }) => {
      const { name } = JSON.parse(record);
      listed.push(entry(12, name));
      return JSON.stringify({ id: 12, data: "cipher-12", hasURL: false, name });
    },
    update_record: ({ recordId }) => JSON.stringify({ id: recordId, data: "c", hasURL: false, name: "n" }),
    delete_record: ({ recordId }) => {
      listed = listed.filter((candidate) => candidate.id !== recordId);
      return recordId;
    },
  });
  window.platform = platform;
  document.body.innerHTML = PAGE_BODY;
  return document.querySelector("view-switcher");
}

const settle = async () => {
  for (let round = 0; round < 10; round += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
};
const commands = (name) => platform.calls.filter(([command]) => command === name);
const app = () => document.querySelector("application-view");
const appPart = (selector) => app().shadowRoot.querySelector(selector);
const rows = () => Array.from(app().recordList.children);
const row = (name) => rows().find((candidate) => candidate.name === name);
const form = () => document.querySelector("record-form");
const formField = (name) => form().querySelector(`[slot="form"] [name="${name}"]`);
const switcher = () => document.querySelector("view-switcher");

function typeInto(field, text) {
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

async function logIn(options) {
  mount(options);
  await settle();
  const password = document.querySelector('log-in-view [name="sessionPassword"]');
  typeInto(password, "a session password");
  password.focus();
  press("Enter");
  await settle();
  return switcher();
}

async function openForm(action = "create") {
  await logIn();
  if (action === "create") {
    document.querySelector('[action="records.create"]').click();
  } else {
    row("Mail").focusMenuButton();
    press("Enter");
    const edit = row("Mail").menu.items.find((item) => item.eventType === "record.edit");
    edit.focus();
    press("Enter");
  }
  await settle();
  assert.equal(switcher().activeViewName, "record_form");
}

beforeEach(() => {
  output = captureConsole();
});

afterEach(() => {
  output.restore();
  document.body.replaceChildren();
});

// Each dialog: how the user reaches it (answers the control that opened it), the control that
// takes the focus on opening, and, where it has one, a field in which Enter confirms with what
// that did.
const DIALOGS = [
  {
    name: "terms of service",
    dialog: () => document.querySelector(".terms-of-service-modal"),
    async open() {
      mount({ termsAccepted: "false" });
      await settle();
      typeInto(document.querySelector('[name="sessionPassword"]'), "a session password");
      const submit = document.querySelector("#submit_password_button");
      submit.focus();
      submit.click();
      return submit;
    },
    initial: (dialog) => dialog.querySelector('[name="termsAccepted"]'),
    confirm: {
      // Enter stands for Accept only once the box is ticked.
      prepare: (dialog) => dialog.querySelector('[name="termsAccepted"]').click(),
      field: (dialog) => dialog.querySelector('[name="termsAccepted"]'),
      done: () => commands("terms_accepted").length === 1,
    },
  },
  {
    name: "delete",
    dialog: () => document.querySelector("#delete_confirmation_modal"),
    async open() {
      await logIn();
      row("Mail").focusMenuButton();
      press("ArrowDown");
      row("Mail").menu.items.find((item) => item.eventType === "record.delete").focus();
      press("Enter");
      return row("Mail").menu.triggerButton;
    },
    // Its confirming button destroys the record: the safe button.
    initial: (dialog) => dialog.querySelector("footer .cancel-modal"),
    confirm: null,
  },
  {
    name: "filter",
    dialog: () => document.querySelector("#filter_modal"),
    async open() {
      await logIn();
      const funnel = appPart("#open_filter_button");
      funnel.focus();
      funnel.click();
      return funnel;
    },
    initial: (dialog) => dialog.querySelector('[name="nameFilter"]'),
    confirm: {
      prepare: (dialog) => typeInto(dialog.querySelector('[name="nameFilter"]'), " ma "),
      field: (dialog) => dialog.querySelector('[name="nameFilter"]'),
      done: () => switcher().stateManager.getValue("recordFilter").nameFilter === "ma",
    },
  },
  {
    name: "password generator",
    dialog: () => document.querySelector("#password_generator_modal"),
    async open() {
      await openForm();
      const opener = form().querySelector(".open-password-generator");
      opener.focus();
      opener.click();
      await settle();
      return opener;
    },
    initial: (dialog) => dialog.querySelector('[name="passwordLength"]'),
    confirm: {
      prepare: () => {},
      field: (dialog) => dialog.querySelector('[name="passwordLength"]'),
      done: () => formField("password").value === "x".repeat(12),
    },
  },
  {
    name: "tag selector",
    dialog: () => document.querySelector("#tag_selector_modal"),
    async open() {
      await openForm();
      const tags = formField("tags");
      tags.focus();
      press("Enter");
      return tags;
    },
    // The first field: the first tag's box ("home", "money", "work" in character-code order).
    initial: (dialog) => dialog.querySelector(".tag-checkbox"),
    confirm: {
      prepare: (dialog) => dialog.querySelectorAll(".tag-checkbox")[2].click(),
      field: (dialog) => dialog.querySelectorAll(".tag-checkbox")[0],
      done: () => formField("tags").value === "work",
    },
  },
];

describe("dialogs hold the focus", () => {
  for (const { name, dialog, open, initial, confirm } of DIALOGS) {
    test(`${name}: focus moves in, Tab cycles inside, Escape closes and gives the focus back`, async () => {
      const opener = await open();
      const element = dialog();
      assert.ok(element.classList.contains("is-active"), "the dialog opened");
      assert.equal(deepActiveElement(), initial(element));

      const inside = Array.from(element.querySelectorAll("*")).filter((node) => node.matches("a[href], button, input, select, [tabindex]") && !node.disabled && node.type !== "hidden");
      const count = Math.max(inside.length, 1);
      const forward = tabWalk(count * 2 + 1);
      assert.ok(forward.every((node) => containsDeep(element, node)), "Tab stays inside");
      // It goes round all of them: from the control it started on back to that control.
      assert.ok(new Set(forward).size >= 3, "Tab visits the dialog's controls");
      assert.ok(forward.includes(initial(element)), "and comes round again");
      const backward = tabWalk(count * 2 + 1, { shift: true });
      assert.ok(backward.every((node) => containsDeep(element, node)), "Shift+Tab stays inside");

      press("Escape");
      assert.ok(!element.classList.contains("is-active"), "Escape closed it");
      assert.equal(deepActiveElement(), opener, "the focus is back on the opener");
    });

    if (confirm) {
      test(`${name}: Enter in a field does what the confirming button does, once it is enabled`, async () => {
        await open();
        await settle();
        const element = dialog();
        confirm.prepare(element);
        await settle();
        confirm.field(element).focus();
        press("Enter");
        await settle();
        assert.ok(confirm.done(), "confirmed");
        assert.ok(!element.classList.contains("is-active"));
      });
    }
  }

  test("Tab from the last control goes to the first, Shift+Tab from the first to the last", async () => {
    const opener = await DIALOGS[2].open();
    const element = DIALOGS[2].dialog();
    const first = element.querySelector('[name="nameFilter"]');
    const last = element.querySelector(".cancel-modal.button");
    assert.ok(opener);
    last.focus();
    press("Tab");
    assert.equal(deepActiveElement(), element.querySelector("button.delete"), "after the last, the first control (the cross)");
    first.focus();
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), element.querySelector("button.delete"));
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), last);
  });

  test("Enter in the terms dialog does nothing while Accept is disabled", async () => {
    await DIALOGS[0].open();
    press("Enter");
    await settle();
    assert.ok(DIALOGS[0].dialog().classList.contains("is-active"));
    assert.equal(commands("terms_accepted").length, 0);
    assert.equal(commands("hash_password").length, 0);
  });

  test("a focus that leaves an open dialog is brought back into it", async () => {
    const opener = await DIALOGS[2].open();
    opener.focus();
    assert.equal(deepActiveElement(), DIALOGS[2].dialog().querySelector('[name="nameFilter"]'));
  });

  test("Enter in the new tag's field adds the tag and keeps the dialog open", async () => {
    await DIALOGS[4].open();
    const element = DIALOGS[4].dialog();
    const newTag = element.querySelector('[name="newTag"]');
    newTag.focus();
    newTag.value = "travel";
    press("Enter");
    assert.ok(element.classList.contains("is-active"));
    assert.deepEqual(Array.from(element.querySelectorAll(".tag-label"), (label) => label.textContent), ["travel", "home", "money", "work"]);
    assert.equal(deepActiveElement(), newTag);
    // In the emptied field Enter is "Use Selected": the added tag is ticked.
    press("Enter");
    assert.ok(!element.classList.contains("is-active"));
    assert.equal(formField("tags").value, "travel");
  });

  test("after the delete, the focus goes to the row now in the deleted one's place", async () => {
    await DIALOGS[1].open();
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), DIALOGS[1].dialog().querySelector(".submit-button"));
    DIALOGS[1].dialog().querySelector(".submit-button").click();
    await settle();
    assert.deepEqual(rows().map((candidate) => candidate.name), ["Bank", "Shop"]);
    assert.equal(deepActiveElement(), row("Shop").label);
  });
});

describe("record form keys", () => {
  test("Enter in a one-line field is Create; the focus then lands on the new record's row", async () => {
    await openForm("create");
    typeInto(formField("name"), "Forum");
    typeInto(formField("password"), "secret");
    formField("url").focus();
    press("Enter");
    await settle();
    assert.equal(commands("store_record").length, 1);
    assert.equal(switcher().activeViewName, "application");
    assert.equal(deepActiveElement(), row("Forum").label);
  });

  const ENTER_IGNORED = [
    { what: "the notes", control: () => form().querySelector('[name="notes"]') },
    { what: "the Cancel button", control: () => form().querySelector(".cancel-record-form") },
  ];
  for (const { what, control } of ENTER_IGNORED) {
    test(`Enter in ${what} does not submit`, async () => {
      await openForm("create");
      typeInto(formField("name"), "Forum");
      typeInto(formField("password"), "secret");
      control().focus();
      press("Enter");
      await settle();
      assert.equal(commands("store_record").length, 0);
    });
  }

  test("Enter in a field of an update is Update; Escape is Cancel; both give the focus to the row", async () => {
    await openForm("update");
    formField("userName").focus();
    press("Enter");
    await settle();
    assert.equal(commands("update_record").length, 1);
    assert.equal(deepActiveElement(), row("Mail").label);

    row("Mail").focusMenuButton();
    press("Enter");
    row("Mail").menu.items.find((item) => item.eventType === "record.edit").focus();
    press("Enter");
    await settle();
    formField("name").focus();
    press("Escape");
    await settle();
    assert.equal(switcher().activeViewName, "application");
    assert.equal(commands("update_record").length, 1);
    assert.equal(deepActiveElement(), row("Mail").label);
  });

  test("Escape in a dialog of the form closes the dialog only", async () => {
    await DIALOGS[3].open();
    press("Escape");
    assert.equal(switcher().activeViewName, "record_form");
    assert.equal(deepActiveElement(), form().querySelector(".open-password-generator"));
  });

  test("a cancelled creation gives the focus back to the \"+\" button", async () => {
    await openForm("create");
    formField("name").focus();
    press("Escape");
    await settle();
    assert.equal(deepActiveElement(), document.querySelector('[action="records.create"]'));
  });
});

describe("list view focus", () => {
  test("after log-in the focus is in the filter field", async () => {
    await logIn();
    assert.equal(switcher().activeViewName, "application");
    assert.equal(deepActiveElement(), appPart("#recordNameFilter"));
  });

  test("Tab walks the header, the menu button and the list, which is one stop on its first row's name", async () => {
    await logIn();
    const walk = tabWalk(6);
    const header = ["#open_filter_button", "#clear_filter_button"].map(appPart);
    const expected = [
      ...header,
      document.querySelector('[action="records.create"]'),
      appPart(".app-dropdown-menu").triggerButton,
      rows()[0].label,
      appPart("#recordNameFilter"),
    ];
    assert.deepEqual(walk, expected);
  });

  test("Enter on a row's name copies its password", async () => {
    platform.clipboard = undefined;
    await logIn();
    const copied = [];
    platform.clipboard = { writeText: async (text) => copied.push(text) };
    row("Bank").focusLabel();
    press("Enter");
    await settle();
    assert.deepEqual(copied, ["p"]);
  });

  test("the main menu by keyboard: Settings, and back on the menu's button", async () => {
    await logIn();
    const menu = appPart(".app-dropdown-menu");
    menu.focusTrigger();
    press(" ");
    assert.ok(menu.isOpen);
    assert.equal(deepActiveElement().getAttribute("label"), "Settings");
    press("Enter");
    assert.equal(switcher().activeViewName, "settings");
    assert.equal(deepActiveElement(), document.querySelector("settings-view .close-view-button"));
    press("Enter", { target: document.querySelector("settings-view .close-view-button") });
    document.querySelector("settings-view .close-view-button").click();
    await settle();
    assert.equal(switcher().activeViewName, "application");
    assert.equal(deepActiveElement(), menu.triggerButton);
  });

  test("a list reload keeps the focus on the same row's control", async () => {
    await logIn();
    row("Shop").focusMenuButton();
    await app().reloadRecordList();
    assert.equal(deepActiveElement(), row("Shop").querySelector(".menu-placeholder"));
    row("Bank").focusLabel();
    await app().reloadRecordList();
    assert.equal(deepActiveElement(), row("Bank").label);
  });
});
