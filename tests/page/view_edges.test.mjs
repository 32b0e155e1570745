// The edges of the views, where a user's work, a record or a secret could be lost or left behind:
// a stray key in the record form or the delete dialog, the settings view after the session ended,
// and where the focus goes when what held it goes away.

import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { captureConsole } from "./support/console.mjs";
import { loadWholePage, entry, settle, typeInto, press, deepActiveElement } from "./support/whole_page.mjs";
import { containsDeep, isShown } from "../../web/js/utilities/dialog.js";
import { IMPORT_FILE_LIMIT_BYTES, utf8Length } from "../../web/js/utilities.js";

const page = await loadWholePage();
after(() => {
  page.clock.uninstall();
  page.dom.window.close();
});

const LISTED = [entry(3, "Bank", ["money"], true), entry(4, "Mail", ["work"]), entry(8, "Shop")];

let output;
beforeEach(() => {
  output = captureConsole();
});
afterEach(() => {
  output.restore();
  document.body.replaceChildren();
});

const form = () => page.view("record_form");

async function openForm(action) {
  await page.logIn({ listed: LISTED });
  if (action === "create") {
    document.querySelector('[action="records.create"]').click();
  } else {
    page.row("Mail").menu.items.find((item) => item.eventType === "record.edit").click();
  }
  await settle();
  assert.equal(page.switcher.activeViewName, "record_form");
  page.clock.tick(300);
}

describe("a stray Escape in the record form discards nothing", () => {
  // What the user did in the form before Escape, and whether Escape may then close it.
  const CHANGES = [
    { what: "nothing", change: () => {}, closes: true },
    { what: "a typed name", change: () => typeInto(page.formField("name"), "Forum"), closes: false },
    { what: "one character added to a field", change: () => typeInto(page.formField("userName"), `${page.formField("userName").value}x`), closes: false },
    { what: "a note", change: () => typeInto(form().querySelector('[name="notes"]'), "remember"), closes: false },
    {
      what: "a generated password",
      async change() {
        form().querySelector(".open-password-generator").click();
        await settle();
        document.querySelector("#password_generator_modal .submit-button").click();
      },
      closes: false,
    },
    {
      what: "tags from the selector",
      change() {
        page.formField("tags").click();
        document.querySelector("#tag_selector_modal .tag-checkbox").click();
        document.querySelector("#tag_selector_modal .submit-button").click();
      },
      closes: false,
    },
    {
      what: "a change typed and taken back",
      change() {
        const name = page.formField("name");
        const opened = name.value;
        typeInto(name, `${opened}!`);
        typeInto(name, opened);
      },
      closes: true,
    },
  ];

  for (const action of ["create", "update"]) {
    for (const { what, change, closes } of CHANGES) {
      test(`${action}, after ${what}: Escape ${closes ? "closes the form" : "keeps the form and its content"}`, async () => {
        await openForm(action);
        await change();
        await settle();
        const before = page.formField("name").value;
        page.formField("name").focus();
        press("Escape");
        await settle();
        if (closes) {
          assert.equal(page.switcher.activeViewName, "application");
          return;
        }
        assert.equal(page.switcher.activeViewName, "record_form");
        assert.equal(page.formField("name").value, before, "the form still holds the user's work");
        assert.equal(deepActiveElement(), page.formField("name"));
        assert.deepEqual([page.commands("store_record"), page.commands("update_record")], [[], []]);
      });
    }
  }

  test("the Cancel button still discards a changed form", async () => {
    await openForm("update");
    typeInto(page.formField("name"), "Renamed");
    form().querySelector(".cancel-record-form").click();
    await settle();
    assert.equal(page.switcher.activeViewName, "application");
    assert.equal(page.commands("update_record").length, 0);
  });

  test("each opening counts from what that opening showed", async () => {
    await openForm("update");
    typeInto(page.formField("name"), "Renamed");
    form().querySelector(".cancel-record-form").click();
    await settle();
    document.querySelector('[action="records.create"]').click();
    await settle();
    page.formField("name").focus();
    press("Escape");
    await settle();
    assert.equal(page.switcher.activeViewName, "application", "a new, untouched form closes");
  });
});

describe("the delete dialog opens on its safe button", () => {
  async function askToDelete(name) {
    await page.logIn({ listed: LISTED });
    const row = page.row(name);
    row.focusMenuButton();
    press("Enter");
    row.menu.items.find((item) => item.eventType === "record.delete").focus();
    press("Enter");
    await settle();
    const dialog = document.querySelector("#delete_confirmation_modal");
    assert.ok(dialog.classList.contains("is-active"));
    return dialog;
  }

  test("the focus is on Cancel, not on Continue or the cross", async () => {
    const dialog = await askToDelete("Mail");
    assert.equal(deepActiveElement(), dialog.querySelector("footer .cancel-modal"));
  });

  // The keys a user may press at once after choosing Delete: none of them removes the record.
  // (The DOM library gives a button no default action for a key; the engine clicks the focused
  // button for Enter and Space, which the interface test presses for real.)
  for (const [key, what] of [["Enter", "Enter"], [" ", "Space"]]) {
    test(`${what} right after choosing Delete keeps the record`, async () => {
      const dialog = await askToDelete("Mail");
      const event = press(key);
      if (!event.defaultPrevented) {
        deepActiveElement().click();
      }
      await settle();
      assert.ok(!dialog.classList.contains("is-active"), "the dialog closed as Cancel closes it");
      assert.equal(page.commands("delete_record").length, 0);
      assert.deepEqual(page.rows().map((row) => row.name), ["Bank", "Mail", "Shop"]);
      assert.equal(deepActiveElement(), page.row("Mail").menu.triggerButton, "back on the row's menu button");
    });
  }

  test("Continue, reached on purpose, still deletes", async () => {
    const dialog = await askToDelete("Mail");
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), dialog.querySelector(".submit-button"));
    deepActiveElement().click();
    await settle();
    assert.deepEqual(page.commands("delete_record"), [{ recordId: 4 }]);
  });
});

describe("the settings view ends with the session", () => {
  const SALT = "6a".repeat(22);
  const NONCE = "0c".repeat(12);
  const SENSITIVE = JSON.stringify([
    { id: 1, key: "encryption.nonce", value: NONCE },
    { id: 2, key: "encryption.salt", value: SALT },
  ]);
  const standard = (serviceKey) => JSON.stringify([
    { id: 3, key: "service.key", value: serviceKey },
    { id: 4, key: "service.url", value: `https://${serviceKey || "local"}.example.com` },
    { id: 5, key: "password.length", value: "16" },
    { id: 6, key: "password.character_set", value: "alphanumeric_upper" },
  ]);

  // An answer the test hands out when it chooses; answers not held come at once. Only the
  // settings view's own calls are held: the list view reads the standard settings too.
  function holdable(now) {
    const pending = [];
    const answer = (args) => {
      if (!answer.holding || settings().classList.contains("hidden")) {
        return typeof now === "function" ? now(args) : now;
      }
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    };
    answer.holding = false;
    answer.pending = pending;
    return answer;
  }

  const settings = () => page.view("settings");
  const part = (selector) => settings().querySelector(selector);
  const field = (name) => part(`[name="${name}"]`);
  const shown = (selector) => !part(selector).classList.contains("is-hidden");
  const menu = (label) => page.app.shadowRoot.querySelector(`.app-dropdown-menu dropdown-menu-item[label="${label}"]`);

  let standardAnswer;
  let sensitiveAnswer;
  let serviceUpdate;

  async function logInAndOpenSettings() {
    await page.logIn({
      answers: {
        get_standard_settings: standardAnswer,
        get_sensitive_settings: sensitiveAnswer,
        update_remote_service_settings: serviceUpdate,
      },
    });
    await openSettings();
  }

  async function openSettings() {
    menu("Settings").click();
    await settle();
    assert.equal(page.switcher.activeViewName, "settings");
  }

  async function reveal() {
    part(".reveal-settings").click();
    await settle();
  }

  // Leaves the settings for the list and logs out there, as a user does.
  async function logOut() {
    if (page.switcher.activeViewName === "settings") {
      part(".close-view-button").click();
      await settle();
    }
    menu("Log Out").click();
    await settle();
    assert.equal(page.switcher.activeViewName, "log-in");
  }

  async function timeOut() {
    page.clock.tick(600000);
    await settle();
    assert.equal(page.switcher.activeViewName, "log-in");
  }

  async function logInAgain() {
    const password = document.querySelector('log-in-view [name="sessionPassword"]');
    typeInto(password, "another session password");
    password.focus();
    press("Enter");
    await settle();
    assert.equal(page.switcher.activeViewName, "application");
  }

  // Nothing of a session's settings is left in the view or the page state.
  function assertEmptied() {
    assert.equal(field("encryptionSettings").value, "", "no salt or nonce text");
    assert.equal(shown(".encryption_settings_details"), false);
    assert.equal(shown(".encryption_settings_reveal"), true);
    assert.equal(field("serviceKey").value, "", "no service key");
    assert.equal(shown(".settings-panel"), false);
    assert.equal(page.state.exists("service.key"), false);
  }

  beforeEach(() => {
    standardAnswer = holdable(standard("key-1"));
    sensitiveAnswer = holdable(SENSITIVE);
    serviceUpdate = holdable(null);
  });

  for (const [end, endSession] of [["log-out", logOut], ["time-out", timeOut]]) {
    test(`after Reveal, the ${end} empties the field and hides the sensitive part`, async () => {
      await logInAndOpenSettings();
      await reveal();
      assert.equal(field("encryptionSettings").value, `${SALT}:${NONCE}`);
      await endSession();
      assertEmptied();
      assert.equal(field("serviceURL").value, "https://records.vantorell.example", "the page's default again");
      assert.equal(field("passwordLength").value, "12");
      assert.equal(field("defaultCharacterSet").value, "alphanumeric_mixed");
    });
  }

  // Answers asked for in one session and arriving after its end, or after a later request:
  // each step is [what the user or the bridge does, its function]; the view must then hold what
  // `expect` says.
  const hold = (answer) => () => {
    answer().holding = true;
  };
  const answerNext = (answer, value) => async () => {
    const { pending } = answer();
    pending.shift().resolve(typeof value === "function" ? value() : value);
    await settle();
  };
  const rejectNext = (answer, text) => async () => {
    answer().pending.shift().reject(text);
    await settle();
  };
  const standardOf = () => standardAnswer;
  const sensitiveOf = () => sensitiveAnswer;
  const updateOf = () => serviceUpdate;

  const LATE = [
    {
      what: "a Reveal answered after the log-out",
      steps: [hold(sensitiveOf), reveal, logOut, answerNext(sensitiveOf, SENSITIVE)],
      expect: { revealed: false, panel: false, key: "", messages: [] },
    },
    {
      what: "a Reveal answered after the time-out",
      steps: [hold(sensitiveOf), reveal, timeOut, answerNext(sensitiveOf, SENSITIVE)],
      expect: { revealed: false, panel: false, key: "", messages: [] },
    },
    {
      what: "a Reveal answered in the next session",
      steps: [hold(sensitiveOf), reveal, logOut, logInAgain, openSettings, answerNext(sensitiveOf, SENSITIVE)],
      expect: { revealed: false, panel: true, key: "key-1", messages: [] },
    },
    {
      what: "a Reveal refused after the log-out",
      steps: [hold(sensitiveOf), reveal, logOut, rejectNext(sensitiveOf, "locked")],
      expect: { revealed: false, panel: false, key: "", messages: [] },
    },
    {
      what: "a Reveal answered after Hide Settings",
      steps: [reveal, hold(sensitiveOf), reveal, () => part(".hide-settings").click(), answerNext(sensitiveOf, SENSITIVE)],
      expect: { revealed: false, panel: true, key: "key-1", messages: [] },
    },
    {
      what: "a settings read answered after the log-out",
      steps: [logOut, hold(standardOf), logInAgain, openSettings, logOut, answerNext(standardOf, standard("key-2"))],
      expect: { revealed: false, panel: false, key: "", messages: [] },
    },
    {
      what: "a settings read refused after the time-out",
      steps: [logOut, hold(standardOf), logInAgain, openSettings, timeOut, rejectNext(standardOf, "busy")],
      expect: { revealed: false, panel: false, key: "", messages: [] },
    },
    {
      what: "two reads of the next session, the later answered first",
      steps: [
        logOut, hold(standardOf), logInAgain, openSettings, () => part(".close-view-button").click(), openSettings,
        answerNext(standardOf, standard("key-old")),
        answerNext(standardOf, standard("key-new")),
      ],
      // Answered in the order asked (first answer resolves the first request): the latest wins.
      expect: { revealed: false, panel: true, key: "key-new", messages: [] },
    },
    {
      what: "two reads of the next session, the earlier answered last",
      steps: [
        logOut, hold(standardOf), logInAgain, openSettings, () => part(".close-view-button").click(), openSettings,
        async () => {
          const [first, second] = standardAnswer.pending.splice(0, 2);
          second.resolve(standard("key-new"));
          await settle();
          first.resolve(standard("key-old"));
          await settle();
        },
      ],
      expect: { revealed: false, panel: true, key: "key-new", messages: [] },
    },
    {
      what: "a service update answered after the log-out",
      steps: [
        hold(updateOf), () => typeInto(field("serviceKey"), "typed-key"),
        () => part(".update-service-settings").click(), logOut, answerNext(updateOf, null),
      ],
      expect: { revealed: false, panel: false, key: "", messages: [], stateKey: false },
    },
  ];

  for (const { what, steps, expect } of LATE) {
    test(what, async () => {
      await logInAndOpenSettings();
      page.notifications.length = 0;
      for (const step of steps) {
        await step();
        await settle();
      }
      if (page.switcher.activeViewName !== "settings" && expect.panel) {
        await openSettings();
      }
      assert.equal(field("encryptionSettings").value !== "", expect.revealed, "revealed text");
      assert.equal(shown(".encryption_settings_details"), expect.revealed);
      assert.equal(shown(".settings-panel"), expect.panel, "the panel");
      assert.equal(field("serviceKey").value, expect.key, "the service key field");
      if (expect.stateKey === false) {
        assert.equal(page.state.exists("service.key"), false);
      }
      assert.deepEqual(page.messages(), expect.messages);
    });
  }
});

describe("the settings' generator length says why Update is disabled", () => {
  const LENGTHS = [
    { text: "9", accepted: false },
    { text: "-3", accepted: false },
    { text: "", accepted: false },
    { text: "4097", accepted: false },
    { text: "10", accepted: true },
    { text: "4096", accepted: true },
  ];

  for (const { text, accepted } of LENGTHS) {
    test(`a length of "${text}" ${accepted ? "enables Update with no word" : "disables Update and says why"}`, async () => {
      page.mount();
      await settle();
      page.switcher.open("settings");
      await settle();
      const settings = page.view("settings");
      const length = settings.querySelector('[name="passwordLength"]');
      const help = settings.querySelector(".password-length-help");
      typeInto(length, text);
      assert.equal(settings.querySelector(".update-password-generator-settings").disabled, !accepted);
      assert.equal(help.classList.contains("is-hidden"), accepted);
      assert.equal(help.textContent, "Enter a whole number from 10 to 4096.");
      assert.equal(length.getAttribute("aria-invalid"), String(!accepted));
      assert.equal(help.id, length.getAttribute("aria-describedby"), "the field names its help text");
    });
  }

  test("a stored length out of range is marked as the settings load", async () => {
    page.mount({ answers: { get_standard_settings: JSON.stringify([{ id: 5, key: "password.length", value: "8" }]) } });
    await settle();
    page.switcher.open("settings");
    await settle();
    const settings = page.view("settings");
    assert.equal(settings.querySelector('[name="passwordLength"]').value, "8");
    assert.equal(settings.querySelector(".password-length-help").classList.contains("is-hidden"), false);
  });
});

describe("a copy with nothing selected leaves the clipboard as it was", () => {
  // Where the focus or the selection is when the engine is asked to copy (Ctrl+C, Ctrl+Insert)
  // or to cut; a cancelled copy writes nothing to the clipboard.
  const select = (node, start, end) => {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  };
  const filterField = () => page.app.shadowRoot.getElementById("recordNameFilter");
  const CASES = [
    { where: "a row's name, focused, nothing selected", place: () => page.row("Bank").focusLabel(), kept: true },
    { where: "a row's menu button, focused", place: () => page.row("Bank").focusMenuButton(), kept: true },
    { where: "the filter field with only a caret", place: () => { typeInto(filterField(), "ba"); filterField().focus(); filterField().setSelectionRange(1, 1); }, kept: true },
    { where: "the page's body", place: () => document.activeElement?.blur(), kept: true },
    { where: "text selected in a row's name", place: () => select(page.row("Bank").label.firstChild, 0, 2), kept: false },
    { where: "text selected in the filter field", place: () => { typeInto(filterField(), "bank"); filterField().focus(); filterField().select(); }, kept: false },
  ];
  for (const type of ["copy", "cut"]) {
    for (const { where, place, kept } of CASES) {
      test(`${type} on ${where}: the clipboard is ${kept ? "left as it was" : "written"}`, async () => {
        await page.logIn({ listed: LISTED });
        document.getSelection().removeAllRanges();
        place();
        const event = new Event(type, { bubbles: true, cancelable: true, composed: true });
        (deepActiveElement() ?? document.body).dispatchEvent(event);
        assert.equal(event.defaultPrevented, kept);
      });
    }
  }
});

describe("a record whose name is not a text shows its name in its row", () => {
  // Names as an import or another installation may store them, and what the row shows: the text
  // that the form's name field shows for the same record.
  const NAMES = [
    { stored: 42, shown: "42" },
    { stored: 0, shown: "0" },
    { stored: -1.5, shown: "-1.5" },
    { stored: true, shown: "true" },
    { stored: null, shown: "" },
  ];
  for (const { stored, shown } of NAMES) {
    test(`a name of ${JSON.stringify(stored)}: the row shows "${shown}", as the form does`, async () => {
      await page.logIn({
        listed: [entry(5, stored), entry(6, "Mail")],
        answers: {
          decrypt_record: ({ record }) => JSON.stringify({ name: record === "cipher-5" ? stored : "Mail", password: "p", tags: "" }),
        },
      });
      const row = page.rows().find((candidate) => candidate.id === "5");
      assert.equal(row.label.textContent, shown);
      assert.equal(row.name, shown);
      row.menu.items.find((item) => item.eventType === "record.edit").click();
      await settle();
      assert.equal(page.switcher.activeViewName, "record_form");
      assert.equal(page.formField("name").value, row.label.textContent, "the form shows the same text");
    });
  }

  test("the filter and the order go by the name the row shows", async () => {
    await page.logIn({ listed: [entry(5, 42), entry(6, "Mail"), entry(7, 7)] });
    assert.deepEqual(page.rows().map((row) => row.name), ["42", "7", "Mail"]);
    typeInto(page.app.shadowRoot.getElementById("recordNameFilter"), "4");
    await settle();
    assert.deepEqual(page.rows().map((row) => row.name), ["42"]);
  });
});

describe("the focus lands on a control of the view now shown", () => {
  // The engine moves the focus off a control that is hidden to the page's body; the DOM library
  // keeps it there. So a focus that is not on a shown control of the active view counts as lost.
  function assertFocusInView(when) {
    const view = page.view(page.switcher.activeViewName);
    const focused = deepActiveElement();
    assert.ok(focused && focused !== document.body, `${when}: the focus is on the page's body`);
    assert.ok(containsDeep(view, focused), `${when}: the focus (${focused?.outerHTML?.slice(0, 80)}) is outside the ${page.switcher.activeViewName} view`);
    assert.ok(isShown(focused), `${when}: the focused control is hidden`);
  }

  const menu = (label) => page.app.shadowRoot.querySelector(`.app-dropdown-menu dropdown-menu-item[label="${label}"]`);
  const choose = (element) => {
    element.focus();
    element.click();
  };

  // Each road: how the user gets to the view, by the control that had the focus.
  const ROADS = [
    { what: "log-in to the list", go: async () => {}, view: "application" },
    { what: "the list to a new record's form", go: async () => choose(document.querySelector('[action="records.create"]')), view: "record_form" },
    { what: "the list to an edit's form", go: async () => choose(page.row("Mail").menu.items.find((item) => item.eventType === "record.edit")), view: "record_form" },
    {
      what: "the form back to the list by Cancel",
      go: async () => {
        choose(document.querySelector('[action="records.create"]'));
        await settle();
        choose(page.view("record_form").querySelector(".cancel-record-form"));
      },
      view: "application",
    },
    { what: "the list to the settings", go: async () => choose(menu("Settings")), view: "settings" },
    {
      what: "the settings back to the list",
      go: async () => {
        choose(menu("Settings"));
        await settle();
        choose(page.view("settings").querySelector(".close-view-button"));
      },
      view: "application",
    },
    { what: "the list to the importer", go: async () => choose(menu("Import Records")), view: "record_importer" },
    {
      what: "the importer back to the list",
      go: async () => {
        choose(menu("Import Records"));
        await settle();
        choose(page.view("record_importer").querySelector(".close-file-import"));
      },
      view: "application",
    },
    { what: "log-out to the log-in", go: async () => choose(menu("Log Out")), view: "log-in" },
    {
      what: "the time-out in the generator's dialog to the log-in",
      go: async () => {
        choose(document.querySelector('[action="records.create"]'));
        await settle();
        choose(page.view("record_form").querySelector(".open-password-generator"));
        await settle();
        page.state.onApplicationTimeOut();
      },
      view: "log-in",
    },
    {
      what: "the time-out in the delete dialog to the log-in",
      go: async () => {
        choose(page.row("Mail").menu.items.find((item) => item.eventType === "record.delete"));
        await settle();
        page.state.onApplicationTimeOut();
      },
      view: "log-in",
    },
  ];

  for (const { what, go, view } of ROADS) {
    test(`${what}: at once and after the form's and log-in's 300 ms`, async () => {
      await page.logIn({ listed: LISTED });
      await go();
      await settle();
      assert.equal(page.switcher.activeViewName, view);
      assertFocusInView("at once");
      page.clock.tick(300);
      assertFocusInView("300 ms later");
    });
  }

  test("a move of the focus within the 300 ms is not undone by the form's late focus", async () => {
    await page.logIn({ listed: LISTED });
    choose(document.querySelector('[action="records.create"]'));
    await settle();
    assert.equal(deepActiveElement(), page.formField("name"));
    page.formField("userName").focus();
    page.clock.tick(300);
    assert.equal(deepActiveElement(), page.formField("userName"));
  });

  test("the settings opened from the log-in and closed again", async () => {
    page.mount();
    await settle();
    choose(document.querySelector("log-in-view .settings-button"));
    await settle();
    assertFocusInView("in the settings");
    choose(page.view("settings").querySelector(".close-view-button"));
    await settle();
    assert.equal(page.switcher.activeViewName, "log-in");
    assertFocusInView("back in the log-in");
  });

  test("Reveal and Hide Settings keep the focus on the encryption part's controls", async () => {
    await page.logIn({ listed: LISTED });
    choose(menu("Settings"));
    await settle();
    choose(page.view("settings").querySelector(".reveal-settings"));
    await settle();
    assertFocusInView("after Reveal");
    assert.equal(deepActiveElement(), page.view("settings").querySelector('[name="encryptionSettings"]'));
    choose(page.view("settings").querySelector(".hide-settings"));
    await settle();
    assertFocusInView("after Hide Settings");
    assert.equal(deepActiveElement(), page.view("settings").querySelector(".reveal-settings"));
  });
});

describe("an export is written only when the importer can read it back", () => {
  test("the size counted is the file's, in UTF-8 bytes", () => {
    const texts = ["", "plain", "caf\u00e9", "\u20ac 5", "\u{1F600}", "\u07ff\u0800\uffff", "a\u0000b", "lone \ud800",
      // A character of two UTF-16 units where the count goes on in its next slice.
      `${"a".repeat((1 << 20) - 1)}\u{1F600}\u00e9`];
    for (const text of texts) {
      assert.equal(utf8Length(text), Buffer.byteLength(text, "utf8"), JSON.stringify(text));
    }
  });

  // A snapshot whose file, indented as the export writes it, takes exactly `bytes` bytes.
  function snapshotOfSize(bytes) {
    const shape = (notes) => `{"formatVersion":1,"records":[{"id":1,"decrypted":{"name":"Big","notes":"${notes}"}}]}`;
    const frame = JSON.stringify(JSON.parse(shape("")), null, 2).length;
    return shape("x".repeat(bytes - frame));
  }

  for (const [what, bytes, written] of [["at the cap", IMPORT_FILE_LIMIT_BYTES, true], ["one byte over the cap", IMPORT_FILE_LIMIT_BYTES + 1, false]]) {
    test(`a snapshot ${what} ${written ? "is written" : "is refused before anything is asked or written"}`, async () => {
      let answer = snapshotOfSize(bytes);
      await page.logIn({ listed: LISTED, answers: { export_unlocked_snapshot: () => answer } });
      const asked = [];
      const writes = [];
      page.platform.dialog = { save: async (options) => (asked.push(options), "/home/user/vantorell-export.json") };
      page.platform.fs = { writeTextFile: async (path, text) => writes.push([path, text.length]) };
      await page.app.handleExportAllData();
      answer = null;
      if (written) {
        assert.deepEqual(writes, [["/home/user/vantorell-export.json", bytes]]);
        assert.deepEqual(page.messages(), [["success", "Data exported successfully. The file contains secrets; store it safely."]]);
        return;
      }
      assert.deepEqual([asked, writes], [[], []]);
      assert.deepEqual(page.messages(), [["error",
        "The export was not written: the snapshot would take 134,217,729 bytes, more than the 134,217,728 bytes (128 MiB) that an import can read back."]]);
    });
  }
});
