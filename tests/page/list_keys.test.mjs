// The record list by keyboard, over a windowed list of 1,000 rows: one Tab stop for the whole
// list, the keys that walk its rows and the two controls of a row, every row reached scrolled
// into view, and the focus placed after log-in and a creation as before.

import { test, describe, beforeEach, afterEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { fakePlatform } from "./support/fake_platform.mjs";
import { press, deepActiveElement } from "./support/keyboard.mjs";

const dom = installDom(readRepositoryFile("web/application.html"));
globalThis.Notify = class {};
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

const closedDialogs = document.createElement("style");
closedDialogs.textContent = ".modal:not(.is-active) { display: none; }";
document.head.append(closedDialogs);
const PAGE_BODY = document.body.innerHTML;

const COUNT = 1000;
// jsdom lays nothing out: the list's view is 480 px high and rows are 48 px apart, as the list
// assumes until it can measure them, so a page is 10 rows.
const VIEW_HEIGHT = 480;
const PITCH = 48;
const PAGE = VIEW_HEIGHT / PITCH;
const nameOf = (index) => `Record ${String(index).padStart(4, "0")}`;
const entry = (id, name) => ({ data: `cipher-${id}`, id, tags: "", hasURL: false, name });

let platform;
let output;
let listed;
let scrollTop;

async function settle() {
  for (let round = 0; round < 10; round += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

const app = () => document.querySelector("application-view");
const appPart = (selector) => app().shadowRoot.querySelector(selector);
const list = () => app().recordList;
const rows = () => list().getAllLineItems();
const container = () => list().shadowRoot.querySelector(".list-container");
const menuButton = () => appPart(".app-dropdown-menu").triggerButton;

function scrollTo(top) {
  scrollTop = top;
  container().dispatchEvent(new Event("scroll"));
}

async function logIn() {
  listed = Array.from({ length: COUNT }, (_, index) => entry(index + 1, nameOf(index)));
  platform = fakePlatform({
    get_application_settings: JSON.stringify({ operationMode: "local", serviceURL: "", termsAccepted: "2026-01-01T00:00:00Z", termsRemoted: "false" }),
    hash_password: "ab".repeat(32),
    get_standard_settings: JSON.stringify([{ id: 3, key: "service.key", value: "" }]),
    get_local_records_for_password: () => JSON.stringify({ records: listed }),
    decrypt_record: ({ record }) => JSON.stringify({ name: record, userName: "u", password: `password of ${record}`, url: "", tags: "", notes: "" }),
    store_record: ({ record }) => {
      const { name } = JSON.parse(record);
      listed.push(entry(5000, name));
      return JSON.stringify({ id: 5000, data: "cipher-5000", hasURL: false, name });
    },
  });
  window.platform = platform;
  document.body.innerHTML = PAGE_BODY;
  scrollTop = 0;
  Object.defineProperty(container(), "clientHeight", { configurable: true, get: () => VIEW_HEIGHT });
  Object.defineProperty(container(), "scrollTop", { configurable: true, get: () => scrollTop, set: (value) => { scrollTop = value; } });
  await settle();
  const password = document.querySelector('log-in-view [name="sessionPassword"]');
  password.value = "a session password";
  password.focus();
  press("Enter");
  await settle();
  assert.equal(rows().length, COUNT);
  assert.equal(deepActiveElement(), appPart("#recordNameFilter"));
}

// Where the focus is: [row index, "label" or "menu"], or the control itself when it is not in
// the list.
function focusedPlace() {
  const active = deepActiveElement();
  const index = rows().findIndex((row) => row.listControls.includes(active));
  if (index < 0) {
    return active;
  }
  return [index, rows()[index].listControls.indexOf(active) === 0 ? "label" : "menu"];
}

// The row is in the page (a row out of view is not) and lies inside the scrolled view.
function assertInView(index, message) {
  const row = rows()[index];
  assert.equal(row.slot, "lineitem", message);
  assert.ok(index * PITCH >= scrollTop && (index + 1) * PITCH <= scrollTop + VIEW_HEIGHT,
    `${message}: row ${index} is out of the view at ${scrollTop}`);
}

// The controls of the list that are in the Tab order: exactly one.
function tabStops() {
  const stops = [];
  for (const row of rows().filter((candidate) => candidate.slot === "lineitem")) {
    stops.push(...row.listControls.filter((control) => control.tabIndex >= 0));
  }
  if (container().tabIndex >= 0) {
    stops.push(container());
  }
  return stops;
}

function pressAll(keys) {
  for (const key of keys) {
    if (key.startsWith("Shift+")) {
      press(key.slice("Shift+".length), { shift: true });
    } else if (key.startsWith("scroll:")) {
      scrollTo(Number(key.slice("scroll:".length)));
    } else {
      press(key);
    }
  }
}

beforeEach(() => {
  output = captureConsole();
});

afterEach(() => {
  output.restore();
  document.body.replaceChildren();
});

describe("the list by keyboard", () => {
  test("Tab reaches the list once, on its first row's name, and goes on past it", async () => {
    await logIn();
    const walk = [];
    for (let step = 0; step < 6; step += 1) {
      press("Tab");
      walk.push(focusedPlace());
    }
    assert.deepEqual(walk, [
      appPart("#open_filter_button"),
      appPart("#clear_filter_button"),
      document.querySelector('[action="records.create"]'),
      menuButton(),
      [0, "label"],
      appPart("#recordNameFilter"),
    ]);
    press("Tab", { shift: true });
    assert.deepEqual(focusedPlace(), [0, "label"]);
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), menuButton());
  });

  // Each case starts on the first row's name, reached by Tab; `to` is where the focus ends,
  // a row and its control, or a control outside the list.
  const SEQUENCES = [
    { keys: ["ArrowDown"], to: [1, "label"] },
    { keys: ["ArrowDown", "ArrowDown", "ArrowUp"], to: [1, "label"] },
    { keys: ["ArrowUp"], to: [0, "label"] },
    { keys: ["End"], to: [COUNT - 1, "label"] },
    { keys: ["End", "ArrowDown"], to: [COUNT - 1, "label"] },
    { keys: ["End", "Home"], to: [0, "label"] },
    { keys: ["PageDown"], to: [PAGE, "label"] },
    { keys: ["PageDown", "PageDown", "PageUp"], to: [PAGE, "label"] },
    { keys: ["PageUp"], to: [0, "label"] },
    { keys: ["End", "PageUp"], to: [COUNT - 1 - PAGE, "label"] },
    { keys: ["End", "PageUp", "PageDown", "PageDown"], to: [COUNT - 1, "label"] },
    { keys: ["ArrowRight"], to: [0, "menu"] },
    { keys: ["ArrowRight", "ArrowRight"], to: [0, "menu"] },
    { keys: ["ArrowRight", "ArrowLeft"], to: [0, "label"] },
    { keys: ["ArrowLeft"], to: [0, "label"] },
    { keys: ["ArrowRight", "ArrowDown", "ArrowDown"], to: [2, "menu"] },
    { keys: ["ArrowRight", "End", "ArrowLeft"], to: [COUNT - 1, "label"] },
    { keys: ["PageDown", "ArrowRight", "PageDown", "ArrowUp"], to: [2 * PAGE - 1, "menu"] },
    { keys: ["Tab"], to: () => appPart("#recordNameFilter") },
    { keys: ["Shift+Tab"], to: () => menuButton() },
    { keys: ["End", "Shift+Tab"], to: () => menuButton() },
    // Back into the list: the row last focused, on the control last focused.
    { keys: ["End", "ArrowUp", "Shift+Tab", "Tab"], to: [COUNT - 2, "label"] },
    { keys: ["PageDown", "ArrowRight", "Tab", "Shift+Tab"], to: [PAGE, "menu"] },
    // ... even when it has been scrolled far out of view meanwhile.
    { keys: ["End", "Shift+Tab", "scroll:0", "Tab"], to: [COUNT - 1, "label"] },
    { keys: ["ArrowDown", "Tab", "scroll:24000", "Shift+Tab"], to: [1, "label"] },
  ];
  for (const { keys, to } of SEQUENCES) {
    test(`${keys.join(", ")}`, async () => {
      await logIn();
      pressAll(["Tab", "Tab", "Tab", "Tab", "Tab"]);
      assert.deepEqual(focusedPlace(), [0, "label"]);
      pressAll(keys);
      if (typeof to === "function") {
        assert.equal(deepActiveElement(), to());
      } else {
        assert.deepEqual(focusedPlace(), to);
        assertInView(to[0], keys.join(", "));
      }
      assert.equal(tabStops().length, 1, "one Tab stop in the list");
    });
  }

  test("the keys act on the row reached: Enter on its name copies its password, on its menu button opens the menu", async () => {
    await logIn();
    const copied = [];
    platform.clipboard = { writeText: async (text) => copied.push(text) };
    pressAll(["Tab", "Tab", "Tab", "Tab", "Tab", "PageDown", "ArrowDown", "ArrowDown"]);
    press("Enter");
    await settle();
    assert.deepEqual(copied, [`password of cipher-${PAGE + 3}`]);
    press("ArrowRight");
    press("Enter");
    const menu = rows()[PAGE + 2].menu;
    assert.ok(menu.isOpen);
    assert.equal(deepActiveElement().getAttribute("label"), "Copy Password");
    // Inside the open menu the arrows walk its entries, not the rows.
    press("ArrowDown");
    assert.equal(deepActiveElement().getAttribute("label"), "Copy User Name");
    press("Escape");
    assert.equal(deepActiveElement(), menu.triggerButton);
    // The menu's button, now made, keeps the Tab stop; Down on it goes to the next row.
    assert.deepEqual(tabStops(), [menu.triggerButton]);
    press("ArrowDown");
    assert.deepEqual(focusedPlace(), [PAGE + 3, "menu"]);
    assert.ok(!menu.isOpen);
  });

  test("a record created deep in the list takes the focus on its row, and one Shift+Tab leaves the list", async () => {
    await logIn();
    document.querySelector('[action="records.create"]').click();
    await settle();
    const form = document.querySelector("record-form");
    const field = (name) => form.querySelector(`[slot="form"] [name="${name}"]`);
    field("name").value = "Record 0700 b";
    field("password").value = "secret";
    form.querySelector(".submit-record-create").click();
    await settle();
    assert.equal(document.querySelector("view-switcher").activeViewName, "application");
    const created = rows().findIndex((row) => row.name === "Record 0700 b");
    assert.equal(created, 701);
    assert.deepEqual(focusedPlace(), [created, "label"]);
    assertInView(created, "the created row");
    assert.equal(tabStops().length, 1);
    press("Tab", { shift: true });
    assert.equal(deepActiveElement(), menuButton());
    pressAll(["Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]);
    assert.equal(deepActiveElement(), appPart("#recordNameFilter"));
    // And forward again, five Tabs to the created row.
    pressAll(["Tab", "Tab", "Tab", "Tab", "Tab"]);
    assert.deepEqual(focusedPlace(), [created, "label"]);
  });

  test("a list loaded again keeps its place; another filter shows its rows from the first", async () => {
    await logIn();
    scrollTo(500 * PITCH);
    const shown = list().getShownLineItems();
    await app().reloadRecordList();
    assert.equal(scrollTop, 500 * PITCH);
    assert.deepEqual(list().getShownLineItems(), shown);
    const filter = appPart("#recordNameFilter");
    filter.value = "record 09";
    filter.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    assert.equal(scrollTop, 0);
    assert.equal(list().getShownLineItems()[0].name, "Record 0900");
  });

  test("a filter that leaves out the row last focused gives the Tab stop to the first row", async () => {
    await logIn();
    pressAll(["Tab", "Tab", "Tab", "Tab", "Tab", "End", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]);
    const filter = appPart("#recordNameFilter");
    assert.equal(deepActiveElement(), filter);
    filter.value = "record 05";
    filter.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    assert.equal(rows().length, 100);
    pressAll(["Tab", "Tab", "Tab", "Tab", "Tab"]);
    assert.deepEqual(focusedPlace(), [0, "label"]);
    assert.equal(rows()[0].name, "Record 0500");
    assert.equal(tabStops().length, 1);
  });
});
