import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { loadMainPage, settle, heldAnswer, typeInto } from "./support/main_page.mjs";

const page = await loadMainPage();
const KEY_TEXT = "0f".repeat(32);
const SETTINGS = (termsAccepted) =>
  JSON.stringify({ operationMode: "local", serviceURL: "https://x.example", termsAccepted, termsRemoted: "false" });

let clock;
let output;
let switcher;
let view;

function part(selector) {
  return view.querySelector(selector);
}
const field = () => part('input[name="sessionPassword"]');
const submit = () => part("#submit_password_button");
const modal = () => part(".terms-of-service-modal");
const checkBox = () => part('input[name="termsAccepted"]');
const accept = () => part(".terms-of-service-modal .submit-button");

async function start(answers) {
  switcher = page.mount({ hash_password: KEY_TEXT, terms_accepted: "true", ...answers });
  view = switcher.querySelector("log-in-view");
  await settle();
}

async function submitWith(password) {
  typeInto(field(), password);
  submit().click();
  await settle();
}

// The terms dialog's check box ticked, then Accept.
async function tickAndAccept() {
  checkBox().checked = true;
  checkBox().dispatchEvent(new Event("change", { bubbles: true }));
  accept().click();
  await settle();
}

beforeEach(() => {
  clock = new FakeClock().install();
  output = captureConsole();
});
afterEach(() => {
  switcher?.stateManager.reset();
  output.restore();
  clock.uninstall();
});

describe("log-in view: the password", () => {
  test("Submit is enabled from the minimum length of the trimmed text in UTF-16 units", async () => {
    await start({ get_application_settings: SETTINGS("1734000000") });
    const cases = [
      { typed: "  123456789  ", enabled: false },
      { typed: "1234567890", enabled: true },
      { typed: "\t12345 6789\n", enabled: true },
      { typed: " 1234 678 ", enabled: false },
      { typed: "😀😀😀😀😀", enabled: true },
      { typed: "😀😀😀😀", enabled: false },
      { typed: "", enabled: false },
    ];
    for (const { typed, enabled } of cases) {
      typeInto(field(), typed);
      assert.equal(submit().disabled, !enabled, JSON.stringify(typed));
    }
    switcher.stateManager.setValue("minimumPasswordLength", 4);
    typeInto(field(), " abcd ");
    assert.equal(submit().disabled, false, "the state's minimum length counts");
  });

  test("the trimmed password is sent with its inner blanks, then the list opens once with the key", async () => {
    await start({ get_application_settings: SETTINGS("1734000000") });
    await submitWith("  correct horse battery  ");
    assert.deepEqual(page.commands("hash_password"), [{ password: "correct horse battery" }]);
    assert.equal(switcher.activeViewName, "application");
    assert.deepEqual(page.activations, [["application", { passwordHash: KEY_TEXT }]]);
    assert.equal(switcher.stateManager.getValue("passwordHash"), KEY_TEXT);
    assert.equal(field().value, "");
    assert.equal(submit().disabled, true);
    assert.ok(output.logs.some(([line]) => line === "Submitting password."));
  });

  test("Enter starts the log-in; with a short password it only restarts the time-out", async () => {
    await start({ get_application_settings: SETTINGS("true") });
    const enter = [{ code: "Enter", key: "Enter" }, { key: "Enter" }];
    for (const keys of enter) {
      typeInto(field(), " short ");
      const restarts = output.logs.filter(([line]) => line === "Application time out (re-)started").length;
      field().dispatchEvent(new window.KeyboardEvent("keydown", { ...keys, bubbles: true }));
      await settle();
      assert.equal(output.logs.filter(([line]) => line === "Application time out (re-)started").length, restarts + 1);
      assert.deepEqual(page.commands("hash_password"), []);
      assert.equal(modal().classList.contains("is-active"), false);
    }
    typeInto(field(), "long enough password");
    field().dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    assert.deepEqual(page.commands("hash_password"), [{ password: "long enough password" }]);
  });

  test("two submissions before the answer send two derivations and open the list once", async () => {
    const held = heldAnswer();
    await start({ get_application_settings: SETTINGS("true"), hash_password: held });
    typeInto(field(), "first password");
    submit().click();
    submit().click();
    await settle();
    assert.equal(held.pending.length, 2);
    for (const { resolve } of held.pending) {
      resolve(KEY_TEXT);
    }
    await settle();
    assert.equal(page.commands("hash_password").length, 2);
    assert.deepEqual(page.activations, [["application", { passwordHash: KEY_TEXT }]]);
    assert.equal(switcher.activeViewName, "application");
    assert.equal(switcher.previousViewName, "log-in");
  });

  test("a rejected derivation is shown, keeps the password and starts no session", async () => {
    const cause = "Failed to decode salt hex value. Cause: invalid character 'z' at position 0";
    await start({
      get_application_settings: SETTINGS("true"),
      hash_password: () => {
        throw cause;
      },
    });
    await submitWith("my session password");
    assert.equal(switcher.activeViewName, "log-in");
    assert.equal(switcher.stateManager.exists("passwordHash"), false);
    assert.equal(field().value, "my session password");
    assert.deepEqual(
      page.notifications.map(({ status, text }) => [status, text]),
      [["error", `Failed to start the session. Cause: ${cause.replaceAll("'", "&#39;")}`]],
    );
  });

  test("each activation empties the field and gives it the focus at once and 300 ms later", async () => {
    await start({ get_application_settings: SETTINGS("true") });
    typeInto(field(), "left behind password");
    document.body.focus();
    switcher.reset();
    assert.equal(field().value, "");
    assert.equal(submit().disabled, true);
    assert.equal(document.activeElement, field(), "at once: the focus never rests on the page's body");
    clock.tick(300);
    assert.equal(document.activeElement, field());
  });
});

describe("log-in view: the terms of service", () => {
  const routes = [
    { name: "not yet accepted", answer: SETTINGS("false"), asks: true },
    { name: "accepted at a stored time", answer: SETTINGS("1734000000"), asks: false },
    { name: "any other text", answer: SETTINGS("yes"), asks: false },
    { name: "settings rejected: nothing in the state", answer: () => Promise.reject("store locked"), asks: true },
    { name: "settings not answered yet", answer: heldAnswer(), asks: true },
  ];
  for (const { name, answer, asks } of routes) {
    test(`${name}: ${asks ? "the dialog opens" : "straight to the derivation"}`, async () => {
      await start({ get_application_settings: answer });
      await submitWith("a valid password");
      assert.equal(modal().classList.contains("is-active"), asks);
      assert.equal(page.commands("hash_password").length, asks ? 0 : 1);
    });
  }

  test("a rejected settings read is shown as an error", async () => {
    await start({ get_application_settings: () => Promise.reject("database is locked") });
    assert.deepEqual(
      page.notifications.map(({ status, text }) => [status, text]),
      [["error", "Failed to load the application settings. Cause: database is locked"]],
    );
  });

  test("Accept follows the check box; the terms links lead to the vendor's pages", async () => {
    await start({ get_application_settings: SETTINGS("false") });
    await submitWith("a valid password");
    assert.equal(accept().disabled, true);
    for (const checked of [true, false, true]) {
      checkBox().checked = checked;
      checkBox().dispatchEvent(new Event("change", { bubbles: true }));
      assert.equal(accept().disabled, !checked);
    }
    const links = [...modal().querySelectorAll("a")].map((link) => [link.textContent, link.target, new URL(link.href).pathname]);
    assert.deepEqual(links, [["here", "_blank", "/terms"], ["here", "_blank", "/privacy"]]);
    assert.match(modal().querySelector("a").href, /^https:\/\/([a-z0-9-]+\.)*example\/terms$/);
  });

  test("Cancel and the close button close the dialog, call nothing and keep the password", async () => {
    for (const closer of [".modal-card-foot .cancel-modal", ".modal-card-head .cancel-modal"]) {
      await start({ get_application_settings: SETTINGS("false") });
      await submitWith("a valid password");
      const before = page.platform.calls.length;
      part(closer).click();
      await settle();
      assert.equal(modal().classList.contains("is-active"), false, closer);
      assert.equal(page.platform.calls.length, before, closer);
      assert.equal(field().value, "a valid password");
      assert.equal(switcher.activeViewName, "log-in");
    }
  });

  const acceptances = [
    { name: "answered", answer: "true", stateAfter: "true", warnings: [] },
    {
      name: "rejected",
      answer: () => Promise.reject("Failed to send request to the remote service. Cause: refused"),
      stateAfter: "false",
      warnings: [["Failed to accept terms of service. Cause: Failed to send request to the remote service. Cause: refused"]],
    },
  ];
  for (const { name, answer, stateAfter, warnings } of acceptances) {
    test(`an acceptance ${name} closes the dialog and the log-in goes on`, async () => {
      await start({ get_application_settings: SETTINGS("false"), terms_accepted: answer });
      await submitWith("  a valid password ");
      await tickAndAccept();
      assert.deepEqual(page.commands("terms_accepted"), [{}]);
      assert.equal(modal().classList.contains("is-active"), false);
      assert.equal(switcher.stateManager.getValue("termsAccepted"), stateAfter);
      assert.deepEqual(output.warnings, warnings);
      assert.ok(output.logs.some(([line]) => line === "Terms of service accepted."));
      assert.deepEqual(page.commands("hash_password"), [{ password: "a valid password" }]);
      assert.equal(switcher.activeViewName, "application");
    });
  }
});

describe("log-in view: Accept pressed again or undone while on its way", () => {
  // Each case: what the user does after the first Accept and before its answer; whether the
  // log-in then goes on (one hash_password) and whether the dialog is open afterwards.
  const cases = [
    { what: "Accept pressed again", meanwhile: () => accept().click(), logsIn: true, open: false },
    { what: "Cancel", meanwhile: () => part(".terms-of-service-modal .modal-card-foot .cancel-modal").click(), logsIn: false, open: false },
    { what: "the close cross", meanwhile: () => part(".terms-of-service-modal .delete.cancel-modal").click(), logsIn: false, open: false },
    { what: "Cancel, then a new submission", meanwhile: async () => {
      part(".terms-of-service-modal .modal-card-foot .cancel-modal").click();
      await submitWith("a valid password");
    }, logsIn: false, open: true },
  ];
  for (const { what, meanwhile, logsIn, open } of cases) {
    test(`Accept, then ${what}: one acceptance, ${logsIn ? "one log-in" : "no log-in"}`, async () => {
      const termsAnswer = heldAnswer();
      await start({ get_application_settings: SETTINGS("false"), terms_accepted: termsAnswer });
      await submitWith("a valid password");
      await tickAndAccept();
      assert.equal(accept().disabled, true, "disabled while on its way");
      await meanwhile();
      await settle();
      assert.equal(termsAnswer.pending.length, 1);
      termsAnswer.pending[0].resolve("true");
      await settle();
      assert.deepEqual(page.commands("terms_accepted"), [{}]);
      assert.equal(page.commands("hash_password").length, logsIn ? 1 : 0);
      assert.equal(switcher.activeViewName, logsIn ? "application" : "log-in");
      assert.equal(modal().classList.contains("is-active"), open);
      // The store has recorded the acceptance either way.
      assert.equal(switcher.stateManager.getValue("termsAccepted"), "true");
    });
  }
});

describe("log-in view: the settings link", () => {
  test("opens the settings without a session; closing them shows an empty password field", async () => {
    await start({ get_application_settings: SETTINGS("true"), get_standard_settings: "[]" });
    typeInto(field(), "half typed password");
    const link = part(".top-right-button a.settings-button");
    assert.equal(link.title, "Settings");
    const click = new window.MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    assert.equal(click.defaultPrevented, true, "the link is not followed");
    assert.equal(switcher.activeViewName, "settings");
    await settle();
    switcher.querySelector("settings-view .close-view-button").click();
    assert.equal(switcher.activeViewName, "log-in");
    assert.equal(field().value, "");
    assert.equal(page.commands("get_application_settings").length, 2, "the terms state is read again");
  });
});
