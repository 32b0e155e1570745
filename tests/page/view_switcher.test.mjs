import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";

const dom = installDom();
const { default: View } = await import("../../web/js/components/view.js");
await import("../../web/js/components/view-switcher.js");

const VIEW_NAMES = ["log-in", "settings", "application", "record_form", "record_importer"];

// Every activation of every view, in order, as [name, data].
let activations = [];

class RecordingView extends View {
  activated(data = {}) {
    activations.push([this.getAttribute("name"), data]);
  }
}
customElements.define("recording-view", RecordingView);

function mountSwitcher() {
  const host = document.createElement("div");
  host.innerHTML = `<view-switcher>${VIEW_NAMES.map(
    (name) => `<recording-view slot="view" name="${name}"></recording-view>`,
  ).join("")}</view-switcher>`;
  document.body.replaceChildren(host);
  return host.firstElementChild;
}

function visibleViews(switcher) {
  return Array.from(switcher.children)
    .filter((view) => !view.classList.contains("hidden"))
    .map((view) => view.getAttribute("name"));
}

function stackOf(switcher) {
  return [switcher.activeViewName, switcher.previousViewName];
}

let output;
beforeEach(() => {
  activations = [];
  output = captureConsole();
});
afterEach(() => output.restore());

describe("start-up", () => {
  test("no view shows until every view has announced itself, then the first is activated once with {}", () => {
    const tags = VIEW_NAMES.map((_, index) => `late-view-${index}`);
    const host = document.createElement("div");
    host.innerHTML = `<view-switcher>${VIEW_NAMES.map(
      (name, index) => `<${tags[index]} slot="view" name="${name}"></${tags[index]}>`,
    ).join("")}</view-switcher>`;
    document.body.replaceChildren(host);
    const switcher = host.firstElementChild;
    for (const tag of tags) {
      assert.deepEqual(visibleViews(switcher), [], `before ${tag} is defined`);
      assert.deepEqual(activations, []);
      customElements.define(tag, class extends RecordingView {});
    }
    assert.deepEqual(visibleViews(switcher), ["log-in"]);
    assert.deepEqual(activations, [["log-in", {}]]);
    assert.deepEqual(stackOf(switcher), ["log-in", null]);
    assert.deepEqual(switcher.viewNames, VIEW_NAMES);
    for (const view of switcher.children) {
      assert.equal(view.viewSwitcher, switcher);
      assert.equal(view.stateManager, switcher.stateManager);
    }
  });

  test("a view reads unset state manager or switcher as a raised, logged error", () => {
    const loose = document.createElement("recording-view");
    assert.equal(loose.hasStateManager, false);
    assert.equal(loose.hasViewSwitcher, false);
    const cases = [
      { read: () => loose.stateManager, text: "State manager requested but not set for view RECORDING-VIEW." },
      { read: () => loose.viewSwitcher, text: "View switcher requested but not set for view RECORDING-VIEW." },
    ];
    for (const { read, text } of cases) {
      assert.throws(read, { message: text });
      assert.deepEqual(output.errors.at(-1), [text]);
    }
  });
});

describe("view stack", () => {
  // Each case: the calls made after start-up, then the expected active/previous names, the
  // visible view and the activations those calls caused.
  const cases = [
    {
      name: "open pushes and activates with the data",
      steps: (s) => s.open("application", { passwordHash: "k" }),
      stack: ["application", "log-in"],
      activations: [["application", { passwordHash: "k" }]],
    },
    {
      name: "opening the active view changes nothing",
      steps: (s) => {
        s.open("settings");
        s.open("settings", { again: true });
      },
      stack: ["settings", "log-in"],
      activations: [["settings", {}]],
    },
    {
      name: "close with one view does nothing",
      steps: (s) => s.close(),
      stack: ["log-in", null],
      activations: [],
    },
    {
      name: "close returns to the view below with {}",
      steps: (s) => {
        s.open("application", { passwordHash: "k" });
        s.open("record_form", { action: "create" });
        s.close();
      },
      stack: ["application", "log-in"],
      activations: [
        ["application", { passwordHash: "k" }],
        ["record_form", { action: "create" }],
        ["application", {}],
      ],
    },
    {
      name: "switchToView replaces the whole stack",
      steps: (s) => {
        s.open("application");
        s.open("settings");
        s.switchToView("record_importer", { from: "switch" });
      },
      stack: ["record_importer", null],
      activations: [["application", {}], ["settings", {}], ["record_importer", { from: "switch" }]],
    },
    {
      name: "reset on the log-in view keeps it and activates it again",
      steps: (s) => s.reset(),
      stack: ["log-in", null],
      activations: [["log-in", {}]],
    },
    {
      name: "reset from deep in the stack returns to log-in with a stack of one",
      steps: (s) => {
        s.open("application");
        s.open("record_form", { action: "create" });
        s.reset();
      },
      stack: ["log-in", null],
      activations: [["application", {}], ["record_form", { action: "create" }], ["log-in", {}]],
    },
  ];
  for (const { name, steps, stack, activations: expected } of cases) {
    test(name, () => {
      const switcher = mountSwitcher();
      activations = [];
      steps(switcher);
      assert.deepEqual(stackOf(switcher), stack);
      assert.deepEqual(visibleViews(switcher), [stack[0]]);
      assert.deepEqual(activations, expected);
    });
  }

  test("transitions are written to the console", () => {
    const switcher = mountSwitcher();
    output.logs.length = 0;
    switcher.open("settings");
    assert.deepEqual(output.logs, [["Transitioning from the log-in view to the settings view requested."]]);
  });

  test("unknown names raise the exact texts and leave stack and view alone", () => {
    const cases = [
      { call: (s) => s.open("vault"), text: "Attempt made to open the 'vault' unknown view." },
      { call: (s) => s.switchToView("vault"), text: "Attempt made to activate the 'vault' unknown view." },
      { call: (s) => s.switchToView(""), text: "Attempt made to activate the '' unknown view." },
    ];
    for (const { call, text } of cases) {
      const switcher = mountSwitcher();
      switcher.open("settings");
      activations = [];
      assert.throws(() => call(switcher), { message: text });
      assert.deepEqual(output.errors.at(-1), [text]);
      assert.deepEqual(stackOf(switcher), ["settings", "log-in"]);
      assert.deepEqual(visibleViews(switcher), ["settings"]);
      assert.deepEqual(activations, []);
    }
  });
});

describe("view events", () => {
  function send(view, type, detail) {
    view.dispatchEvent(new CustomEvent(type, { bubbles: true, detail }));
  }

  test("each event acts on the stack and stops at the switcher", () => {
    const escaped = [];
    const listener = (event) => escaped.push(event.type);
    const types = ["view.open", "view.close", "view.switch", "view.connected"];
    for (const type of types) document.addEventListener(type, listener);
    const switcher = mountSwitcher();
    const [logIn, settings] = switcher.children;
    activations = [];

    send(logIn, "view.open", { viewName: "settings", data: { ignored: true } });
    assert.deepEqual(stackOf(switcher), ["settings", "log-in"]);
    send(settings, "view.close");
    assert.deepEqual(stackOf(switcher), ["log-in", null]);
    send(logIn, "view.switch", { viewName: "application", data: { passwordHash: "k" } });
    send(switcher.children[2], "view.switch", { viewName: "record_importer" });
    assert.deepEqual(stackOf(switcher), ["record_importer", null]);

    assert.deepEqual(activations, [
      ["settings", {}],
      ["log-in", {}],
      ["application", { passwordHash: "k" }],
      ["record_importer", {}],
    ]);
    assert.deepEqual(escaped, []);
    for (const type of types) document.removeEventListener(type, listener);
  });

  test("open and switch events without a view name are logged and ignored", () => {
    const switcher = mountSwitcher();
    const [logIn] = switcher.children;
    activations = [];
    send(logIn, "view.open", {});
    send(logIn, "view.switch", { data: {} });
    assert.deepEqual(output.errors, [
      ["View open event received but no view name was provided."],
      ["View switch event received but no view name was provided."],
    ]);
    assert.deepEqual(stackOf(switcher), ["log-in", null]);
    assert.deepEqual(activations, []);
  });
});

describe("inactivity time-out", () => {
  let clock;
  beforeEach(() => {
    clock = new FakeClock().install();
  });
  afterEach(() => clock.uninstall());

  test("expiry in the record form returns to log-in with an empty state and a stack of one", () => {
    const switcher = mountSwitcher();
    switcher.open("application", { passwordHash: "k" });
    switcher.stateManager.setValue("passwordHash", "k");
    switcher.stateManager.setValue("mode", "local");
    switcher.stateManager.startApplicationTimeOut();
    switcher.open("record_form", { action: "create" });
    activations = [];

    clock.tick(600000);

    assert.deepEqual(stackOf(switcher), ["log-in", null]);
    assert.deepEqual(visibleViews(switcher), ["log-in"]);
    assert.deepEqual(activations, [["log-in", {}]]);
    assert.equal(switcher.stateManager.exists("passwordHash"), false);
    assert.equal(switcher.stateManager.exists("mode"), false);
    assert.equal(clock.pendingCount, 0);
  });
});

process.on("exit", () => dom.window.close());

describe("typing restarts the time-out", () => {
  let clock;
  beforeEach(() => {
    clock = new FakeClock().install();
  });
  afterEach(() => clock.uninstall());

  // A view holding a field in its markup and one inside its own shadow root, as the list's
  // header filter is.
  function mountWithFields() {
    const switcher = mountSwitcher();
    const view = switcher.querySelector('[name="record_form"]');
    view.innerHTML = `<textarea name="notes"></textarea>`;
    view.shadowRoot.innerHTML = `<input name="filter">`;
    switcher.stateManager.setValue("passwordHash", "ab".repeat(32));
    switcher.open("record_form");
    return { switcher, notes: view.querySelector("textarea"), filter: view.shadowRoot.querySelector("input") };
  }

  const actions = [
    { what: "a key press in a field", act: ({ notes }) => notes.dispatchEvent(new window.KeyboardEvent("keydown", { key: "a", bubbles: true, composed: true })), restarts: true },
    { what: "an input in a field", act: ({ notes }) => notes.dispatchEvent(new window.Event("input", { bubbles: true, composed: true })), restarts: true },
    { what: "an input in a field of a shadow root", act: ({ filter }) => filter.dispatchEvent(new window.Event("input", { bubbles: true, composed: true })), restarts: true },
    { what: "a key press whose handler stops it", act: ({ notes }) => {
      notes.addEventListener("keydown", (event) => event.stopPropagation());
      notes.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, composed: true }));
    }, restarts: true },
    { what: "a key press outside the views", act: () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "a", bubbles: true })), restarts: false },
  ];
  for (const { what, act, restarts } of actions) {
    test(`${what} ${restarts ? "restarts" : "does not restart"} a running time-out`, () => {
      const page = mountWithFields();
      page.switcher.stateManager.setValue("applicationTimeout", 1000);
      page.switcher.stateManager.startApplicationTimeOut();
      clock.tick(900);
      act(page);
      clock.tick(900);
      assert.equal(page.switcher.activeViewName, restarts ? "record_form" : "log-in");
      clock.tick(100);
      assert.equal(page.switcher.activeViewName, "log-in");
    });
  }

  test("typing outside a session restarts nothing, even with a timer running", () => {
    const page = mountWithFields();
    const state = page.switcher.stateManager;
    state.reset();
    page.notes.dispatchEvent(new window.KeyboardEvent("keydown", { key: "a", bubbles: true }));
    assert.equal(clock.pendingCount, 0, "no timer started");
    // The log-in view's own submission starts one before there is a session.
    state.setValue("applicationTimeout", 1000);
    state.touchApplicationTimeOut();
    clock.tick(900);
    page.notes.dispatchEvent(new window.KeyboardEvent("keydown", { key: "a", bubbles: true }));
    clock.tick(100);
    assert.equal(clock.pendingCount, 0, "the timer ran its length");
  });

  test("a key press after the machine slept past the time-out ends the session", () => {
    const page = mountWithFields();
    page.switcher.stateManager.startApplicationTimeOut();
    clock.sleep(600000);
    page.notes.dispatchEvent(new window.KeyboardEvent("keydown", { key: "a", bubbles: true }));
    assert.equal(page.switcher.activeViewName, "log-in");
  });
});
