import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { installDom, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";
import { fakePlatform, fakeWindow } from "./support/fake_platform.mjs";

const dom = installDom();
const application = await import("../../web/js/application.js");
const { RENDERER_STOPPED_TEXT } = await import("../../web/js/utilities.js");

let output;
beforeEach(() => {
  output = captureConsole();
});
afterEach(() => output.restore());

function withWindows(labels, extra = {}) {
  const platform = fakePlatform(extra);
  const windows = labels.map((label) => fakeWindow(label, platform.calls));
  platform.core.invoke = async (command, args) => {
    platform.calls.push([command, args]);
    if (extra[command] instanceof Error) throw extra[command];
    return null;
  };
  platform.window.getAllWindows = async () => {
    platform.calls.push(["window.getAllWindows"]);
    return windows;
  };
  window.platform = platform;
  return platform;
}

describe("the page's notice", () => {
  const cases = [
    { address: "/application.html?notice=renderer-stopped", shown: [["error", RENDERER_STOPPED_TEXT]], left: "" },
    { address: "/application.html?notice=renderer-stopped&x=1#top", shown: [["error", RENDERER_STOPPED_TEXT]], left: "?x=1#top" },
    { address: "/application.html?notice=%3Cb%3Eother%3C%2Fb%3E", shown: [], left: "" },
    { address: "/application.html", shown: [], left: "" },
  ];
  for (const { address, shown, left } of cases) {
    test(`opened as ${address}`, () => {
      const toasts = [];
      globalThis.Notify = class {
        constructor({ status, text }) {
          toasts.push([status, text]);
        }
      };
      window.history.replaceState(null, "", address);
      application.showPageNotice();
      application.showPageNotice();  // a second look finds nothing more
      assert.deepEqual(toasts, shown);
      assert.equal(window.location.search + window.location.hash, left);
    });
  }
});

describe("tray set-up", () => {
  test("clears the exit flag, then makes the menu, asks for the icon and makes the tray", async () => {
    const platform = fakePlatform({
      "menu.new": { rid: 5 },
      "app.defaultWindowIcon": { rid: 9 },
      "tray.new": { rid: 11 },
    });
    window.platform = platform;
    const tray = await application.initializeTrayIcon();

    assert.deepEqual(tray, { rid: 11 });
    assert.deepEqual(platform.calls.map(([name]) => name), [
      "update_exit_on_close",
      "menu.new",
      "app.defaultWindowIcon",
      "tray.new",
    ]);
    assert.deepEqual(platform.calls[0][1], { exitOnClose: false });
    const items = platform.calls[1][1].items;
    assert.deepEqual(items.map(({ id, text }) => [id, text]), [["show", "Open"], ["exit", "Exit"]]);
    assert.deepEqual(items.map(({ action }) => action), [
      application.showApplicationClicked,
      application.exitMenuItemClicked,
    ]);
    assert.deepEqual(platform.calls[3][1], { icon: { rid: 9 }, menu: { rid: 5 }, menuOnLeftClick: true });
    assert.deepEqual(output.logs, [["Application initializing."], ["Tray icon initialized:", { rid: 11 }]]);
  });

  const failures = ["update_exit_on_close", "menu.new", "app.defaultWindowIcon", "tray.new"];
  for (const [index, failing] of failures.entries()) {
    test(`a failure of ${failing} is logged and skips the later steps`, async () => {
      const platform = fakePlatform({
        [failing]: () => {
          throw `Not allowed: ${failing}`;
        },
      });
      window.platform = platform;
      assert.equal(await application.initializeTrayIcon(), null);
      assert.deepEqual(platform.calls.map(([name]) => name), failures.slice(0, index + 1));
      assert.deepEqual(output.errors, [["Error initializing tray icon:", `Not allowed: ${failing}`]]);
    });
  }
});

describe("tray menu actions", () => {
  test("Open shows the window labelled main", async () => {
    const platform = withWindows(["other", "main"]);
    await application.showApplicationClicked();
    assert.deepEqual(platform.calls, [["window.getAllWindows"], ["main.show"]]);
    assert.deepEqual(output.errors, []);
  });

  test("Exit sets the exit flag first, then closes the window labelled main", async () => {
    const platform = withWindows(["main"]);
    await application.exitMenuItemClicked();
    assert.deepEqual(platform.calls, [
      ["update_exit_on_close", { exitOnClose: true }],
      ["window.getAllWindows"],
      ["main.close"],
    ]);
    assert.deepEqual(output.errors, []);
  });

  const missing = [
    { action: "showApplicationClicked", text: "Error showing application:" },
    { action: "exitMenuItemClicked", text: "Error updating exit on close:" },
  ];
  for (const { action, text } of missing) {
    test(`${action} without a main window logs "${text}" and closes nothing`, async () => {
      const platform = withWindows(["settings"]);
      await application[action]();
      assert.equal(platform.calls.some(([name]) => name.endsWith(".close") || name.endsWith(".show")), false);
      assert.equal(output.errors.length, 1);
      assert.equal(output.errors[0][0], text);
      assert.equal(output.errors[0][1].message, "Main window not found.");
    });
  }

  test("Exit whose flag update is rejected does not close the window", async () => {
    const platform = withWindows(["main"], { update_exit_on_close: new Error("bridge down") });
    await application.exitMenuItemClicked();
    assert.deepEqual(platform.calls, [["update_exit_on_close", { exitOnClose: true }]]);
    assert.equal(output.errors[0][0], "Error updating exit on close:");
  });
});

// The order of the head decides which globals exist when the modules run and the order in which
// the views are defined (and so announce themselves); the body decides the start view.
describe("page markup", () => {
  function headOf(path) {
    const { document: page } = new JSDOM(readRepositoryFile(path)).window;
    return [...page.head.querySelectorAll('link[rel="stylesheet"], title, script')].map((element) => {
      if (element.localName === "link") return `style ${element.getAttribute("href")}`;
      if (element.localName === "title") return `title ${element.textContent}`;
      const kind = element.type === "module" ? "module" : element.defer ? "defer" : "blocking";
      return `${kind} ${element.getAttribute("src")}`;
    });
  }

  const modules = ["view-switcher", "dropdown-menu", "multi-select-list", "vertical-list", "record-list-item",
    "record-form", "record-importer", "toolbar", "log-in-view", "settings-view", "application-view"];
  const pages = [
    {
      path: "web/application.html",
      head: [
        "style /css/fontawesome-5.9.0.min.css",
        "style /css/bulma-1.0.4.min.css",
        "style /css/simple_notify-1.0.5.min.css",
        "style /css/application.css",
        "title Vantorell",
        "blocking /js/vendor/papaparse.min.js",
        "defer /js/fontawesome-5.9.0.min.js",
        "defer /js/simple_notify-1.0.5.min.js",
        "module /js/application.js",
        ...modules.map((name) => `module /js/components/${name}.js`),
      ],
    },
    {
      path: "web/index.html",
      // The first-run page shows no icon: no icon set.
      head: [
        "style /css/bulma-1.0.4.min.css",
        "style /css/start_page.css",
        "title Vantorell",
        "module /main.js",
      ],
    },
  ];
  for (const { path, head } of pages) {
    test(`${path} has its head in order`, () => {
      assert.deepEqual(headOf(path), head);
    });
  }

  test("the main page body is one switcher holding the five views in order", () => {
    const { document: page } = new JSDOM(readRepositoryFile("web/application.html")).window;
    assert.deepEqual([...page.body.children].map((element) => element.localName), ["view-switcher"]);
    const views = [...page.body.firstElementChild.children].map((view) => [view.localName, view.slot, view.getAttribute("name")]);
    assert.deepEqual(views, [
      ["log-in-view", "view", "log-in"],
      ["settings-view", "view", "settings"],
      ["application-view", "view", "application"],
      ["record-form", "view", "record_form"],
      ["record-importer", "view", "record_importer"],
    ]);
  });
});

process.on("exit", () => dom.window.close());
