import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, navigations, readRepositoryFile } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";

const page = readRepositoryFile("web/index.html");
const dom = installDom(page);
const pageBody = document.body.innerHTML;
const firstRun = await import("../../web/main.js");

const ANSWER = { database: "/home/u/.config/app/db/vantorell.db", nonce: "0a".repeat(12), salt: "41".repeat(22), serviceKey: "" };

// A backend and SQL plugin that record every call; `fail` names the call that rejects and with what.
function installPlatform({ initialized = false, fail = {} } = {}) {
  const calls = [];
  const maybeFail = (name) => {
    if (name in fail) throw fail[name];
  };
  let inserts = 0;
  const database = {
    execute: async (query, values) => {
      calls.push(["execute", query, values]);
      inserts += 1;
      maybeFail(`execute#${inserts}`);
      return { rowsAffected: 1, lastInsertId: inserts };
    },
    close: async () => {
      calls.push(["close"]);
      return true;
    },
  };
  window.platform = {
    core: {
      invoke: async (command, args) => {
        calls.push([command, args]);
        maybeFail(command);
        switch (command) {
          case "has_been_initialized":
            return initialized;
          case "initialize_application":
            initialized = true;
            return JSON.stringify(ANSWER);
          case "delete_database":
            initialized = false;
            return null;
          default:
            throw `Unknown command "${command}".`;
        }
      },
    },
    sql: {
      load: async (url) => {
        calls.push(["sql.load", url]);
        maybeFail("sql.load");
        return database;
      },
    },
  };
  return calls;
}

// What a person sees: the visible sections by their step number, "error" for the error section.
function visibleSections() {
  return [...document.querySelectorAll(".step-section, .error-section")]
    .filter((section) => !section.classList.contains("is-hidden"))
    .map((section) => section.dataset.order ?? "error");
}

function errorText() {
  return document.querySelector(".error-section .message-body").textContent;
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

function clickContinue() {
  document.querySelector(".initialize-app-button").click();
}

let output;
beforeEach(() => {
  document.body.innerHTML = pageBody;
  navigations.length = 0;
  output = captureConsole();
});
afterEach(() => output.restore());

describe("start of the first-run page", () => {
  test("step 1 shows until the store check answers", () => {
    assert.deepEqual(visibleSections(), ["1"]);
  });

  test("with a store file the main page loads and the welcome never shows", async () => {
    const calls = installPlatform({ initialized: true });
    await firstRun.startPage();
    assert.deepEqual(calls, [["has_been_initialized", {}]]);
    assert.deepEqual(visibleSections(), ["1"]);
    assert.equal(navigations.length, 1, "one hand-over to the main page");
  });

  test("without a store file the welcome step shows", async () => {
    installPlatform();
    await firstRun.startPage();
    assert.deepEqual(visibleSections(), ["2"]);
    assert.equal(navigations.length, 0);
  });
});

describe("opened again after the page's web process died", () => {
  const RESTARTED = "/index.html?notice=renderer-stopped";

  test("the wizard, which had no session, simply starts again at its welcome step", async () => {
    window.history.replaceState(null, "", RESTARTED);
    installPlatform();
    await firstRun.startPage();
    assert.deepEqual(visibleSections(), ["2"]);
    assert.equal(window.location.search, "", "taken off the address");
  });

  test("with a store file the notice goes on to the main page and is not shown here", async () => {
    window.history.replaceState(null, "", RESTARTED);
    installPlatform({ initialized: true });
    await firstRun.startPage();
    assert.deepEqual(visibleSections(), ["1"]);
    assert.equal(navigations.length, 1);
    assert.equal(window.location.search, "");
  });
});

describe("Continue", () => {
  test("one click shows step 3, initialises once and writes the six base rows in order", async () => {
    const calls = installPlatform();
    await firstRun.startPage();
    calls.length = 0;
    clickContinue();
    assert.deepEqual(visibleSections(), ["3"]);
    await settle();

    const sql = "insert into settings(key, value, sensitive)\nvalues($1, $2, $3)";
    assert.deepEqual(calls, [
      ["initialize_application", { salt: "" }],
      ["sql.load", `sqlite:${ANSWER.database}`],
      ["execute", sql, ["encryption.nonce", ANSWER.nonce, 1]],
      ["execute", sql, ["encryption.salt", ANSWER.salt, 1]],
      ["execute", sql, ["service.key", "", 0]],
      ["execute", sql, ["service.url", firstRun.DEFAULT_SERVICE_URL, 0]],
      ["execute", sql, ["password.length", "12", 0]],
      ["execute", sql, ["password.character_set", "alphanumeric_mixed", 0]],
      ["close"],
    ]);
    assert.match(firstRun.DEFAULT_SERVICE_URL, /^https:\/\/([a-z0-9-]+\.)*example$/);
    assert.equal(navigations.length, 1, "one hand-over to the main page");
  });

  const failures = [
    {
      name: "a rejected initialisation shows the backend's text as typed",
      fail: { initialize_application: `Failed to create directory "<b>db</b>". Cause: Permission denied (os error 13)` },
      shown: `Failed to create directory "<b>db</b>". Cause: Permission denied (os error 13)`,
      closes: false,
    },
    {
      name: "a failing connection shows the base-configuration text",
      fail: { "sql.load": "unable to open database file" },
      shown: "Error creating base configuration, Cause: unable to open database file",
      closes: false,
    },
    {
      name: "a failing insert shows the base-configuration text and closes the connection",
      fail: { "execute#3": "UNIQUE constraint failed: settings.key <script>" },
      shown: "Error creating base configuration, Cause: UNIQUE constraint failed: settings.key <script>",
      closes: true,
    },
  ];
  for (const { name, fail, shown, closes } of failures) {
    test(name, async () => {
      const calls = installPlatform({ fail });
      await firstRun.startPage();
      clickContinue();
      await settle();
      assert.deepEqual(visibleSections(), ["error"]);
      assert.equal(errorText(), shown);
      assert.equal(document.querySelector(".error-section .message-body").children.length, 0);
      assert.equal(calls.filter(([call]) => call === "initialize_application").length, 1);
      assert.equal(calls.some(([call]) => call === "close"), closes);
      assert.ok(output.errors.some((args) => args.includes(shown)), "written to the console error log");
      assert.equal(navigations.length, 0);
    });
  }

  const badAnswers = [
    { answer: "not json", shown: /JSON/ },
    { answer: "null", shown: /^Error creating base configuration, Cause: TypeError/ },
  ];
  for (const { answer, shown } of badAnswers) {
    test(`an answer of ${JSON.stringify(answer)} is shown as an error`, async () => {
      installPlatform();
      window.platform.core.invoke = async () => answer;
      firstRun.showStep(2);
      await firstRun.initializeApplication();
      assert.deepEqual(visibleSections(), ["error"]);
      assert.match(errorText(), shown);
      assert.equal(navigations.length, 0);
    });
  }
});

describe("Restart", () => {
  test("after a failed insert it deletes the store, shows step 2, and the next Continue succeeds", async () => {
    const calls = installPlatform({ fail: { "execute#2": "disk I/O error" } });
    await firstRun.startPage();
    clickContinue();
    await settle();
    assert.deepEqual(visibleSections(), ["error"]);
    calls.length = 0;

    document.querySelector(".restart-button").click();
    await settle();
    assert.deepEqual(calls, [["has_been_initialized", {}], ["delete_database", {}]]);
    assert.deepEqual(visibleSections(), ["2"]);

    calls.length = 0;
    clickContinue();
    await settle();
    assert.deepEqual(calls.filter(([call]) => call === "execute").length, 6);
    assert.equal(navigations.length, 1, "one hand-over to the main page");
  });

  test("when initialisation failed before the store existed it shows step 2 without deleting", async () => {
    const calls = installPlatform({ fail: { initialize_application: "Failed to create directory" } });
    await firstRun.startPage();
    clickContinue();
    await settle();
    calls.length = 0;
    await firstRun.resetProcess();
    assert.deepEqual(calls, [["has_been_initialized", {}]]);
    assert.deepEqual(visibleSections(), ["2"]);
  });

  test("a rejected deletion replaces the error text and keeps the error section", async () => {
    installPlatform({ initialized: true, fail: { delete_database: "Failed to remove database file. Cause: <i>busy</i>" } });
    firstRun.showError("first failure");
    await firstRun.resetProcess();
    assert.deepEqual(visibleSections(), ["error"]);
    assert.equal(errorText(), "Failed to remove database file. Cause: <i>busy</i>");
  });
});

describe("step navigation", () => {
  test("missing steps and sections are reported on the console and change nothing", () => {
    const cases = [
      {
        act: () => firstRun.showStep(7),
        text: "Activation of step number 7 requested but step section could not be located.",
        visible: ["1"],
      },
      {
        act: () => {
          firstRun.showStep(3);
          firstRun.showNextStep();
        },
        text: /^Unable to move to the next step\. /,
        visible: ["3"],
      },
      {
        act: () => {
          document.querySelector(".error-section").remove();
          firstRun.showError("lost");
        },
        text: "Failed to locate the error section on the page.",
        visible: ["1"],
      },
    ];
    for (const { act, text, visible } of cases) {
      document.body.innerHTML = pageBody;
      output.errors.length = 0;
      act();
      assert.equal(output.errors.length, 1);
      if (text instanceof RegExp) assert.match(output.errors[0][0], text);
      else assert.deepEqual(output.errors[0], [text]);
      assert.deepEqual(visibleSections(), visible);
    }
  });

  test("showing a step hides the error section", () => {
    firstRun.showError("boom");
    firstRun.showStep(2);
    assert.deepEqual(visibleSections(), ["2"]);
  });
});

process.on("exit", () => dom.window.close());
