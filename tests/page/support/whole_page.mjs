// The main page whole in the DOM library: its markup, every view and widget module, the bridge
// stubbed by a fake platform, and the fake clock for the focus delays and the time-out. For tests
// that follow the user from one view to another.

import { installDom, readRepositoryFile } from "./dom.mjs";
import { FakeClock } from "./fake_clock.mjs";
import { fakePlatform } from "./fake_platform.mjs";
import { press, deepActiveElement } from "./keyboard.mjs";

export const SESSION_KEY = "ab".repeat(32);

export const entry = (id, name, tags = "", hasURL = false) => ({ data: `cipher-${id}`, id, tags, hasURL, name });

const MODULES = [
  "view-switcher", "dropdown-menu", "multi-select-list", "vertical-list", "record-list-item",
  "record-form", "record-importer", "toolbar", "log-in-view", "settings-view", "application-view",
];

// Installs the page once per test file; `mount` then gives each test a fresh copy of its body.
export async function loadWholePage() {
  const dom = installDom(readRepositoryFile("web/application.html"));
  const notifications = [];
  globalThis.Notify = class {
    constructor(options) {
      notifications.push(options);
    }
  };
  const clock = new FakeClock().install();
  // The page's own markup is upgraded as the modules load: the log-in view asks the bridge.
  window.platform = fakePlatform({ get_application_settings: "{}" });
  // First, as the page's first module script: its document-wide handlers.
  await import("../../../web/js/application.js");
  for (const module of MODULES) {
    await import(`../../../web/js/components/${module}.js`);
  }
  // The base style sheet's rule for closed dialogs, which the DOM library does not load.
  const closedDialogs = document.createElement("style");
  closedDialogs.textContent = ".modal:not(.is-active) { display: none; }";
  document.head.append(closedDialogs);
  const pageBody = document.body.innerHTML;

  const page = {
    dom,
    clock,
    notifications,
    platform: null,
    listed: [],
    // A fresh page over a store that lists `listed`; `answers` replace or add bridge answers.
    mount({ listed = [], answers = {} } = {}) {
      page.listed = [...listed];
      notifications.length = 0;
      page.platform = fakePlatform({
        get_application_settings: JSON.stringify({
          operationMode: "local", serviceURL: "", termsAccepted: "2026-01-01T00:00:00Z", termsRemoted: "false",
        }),
        hash_password: SESSION_KEY,
        get_standard_settings: JSON.stringify([
          { id: 3, key: "service.key", value: "" },
          { id: 4, key: "service.url", value: "https://records.example.com" },
          { id: 5, key: "password.length", value: "12" },
          { id: 6, key: "password.character_set", value: "alphanumeric_mixed" },
        ]),
        get_sensitive_settings: JSON.stringify([
          { id: 1, key: "encryption.nonce", value: "0c".repeat(12) },
          { id: 2, key: "encryption.salt", value: "6a".repeat(22) },
        ]),
        get_local_records_for_password: () => JSON.stringify({ records: page.listed }),
        get_remote_records_for_password: () => JSON.stringify(page.listed),
        decrypt_record: ({ record }) =>
          JSON.stringify({ name: record, userName: "u", password: "p", url: "", tags: "", notes: "" }),
        select_random_characters: ({ length }) => "x".repeat(length),
        store_record: ({ record }) => {
          const { name } = JSON.parse(record);
          page.listed.push(entry(100 + page.listed.length, name));
          return JSON.stringify({ id: 100 + page.listed.length - 1, data: "c", hasURL: false, name });
        },
        update_record: ({ recordId }) => JSON.stringify({ id: recordId, data: "c", hasURL: false, name: "n" }),
        delete_record: ({ recordId }) => {
          page.listed = page.listed.filter((candidate) => candidate.id !== recordId);
          return recordId;
        },
        ...answers,
      });
      window.platform = page.platform;
      document.body.innerHTML = pageBody;
      return page.switcher;
    },
    get switcher() {
      return document.querySelector("view-switcher");
    },
    get state() {
      return page.switcher.stateManager;
    },
    view(name) {
      return page.switcher.querySelector(`[slot="view"][name="${name}"]`);
    },
    commands(name) {
      return page.platform.calls.filter(([command]) => command === name).map(([, args]) => args);
    },
    messages() {
      return notifications.map(({ status, text }) => [status, text]);
    },
    // Mounts the page and logs in by keyboard: the list view is active once this returns.
    async logIn(options) {
      page.mount(options);
      await settle();
      const password = document.querySelector('log-in-view [name="sessionPassword"]');
      password.value = "a session password";
      password.dispatchEvent(new Event("input", { bubbles: true }));
      password.focus();
      press("Enter");
      await settle();
      return page.switcher;
    },
    get app() {
      return page.view("application");
    },
    rows() {
      return Array.from(page.app.recordList.children);
    },
    row(name) {
      return page.rows().find((candidate) => candidate.name === name);
    },
    formField(name) {
      return page.view("record_form").querySelector(`[slot="form"] [name="${name}"]`);
    },
  };
  return page;
}

// Lets the stubbed bridge's answers, and what they start, arrive.
export async function settle() {
  for (let round = 0; round < 10; round += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

export function typeInto(field, text) {
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

export { press, deepActiveElement };
