import { test, describe, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, loadPageScript } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";

const dom = installDom();
loadPageScript(dom, "node_modules/simple-notify/dist/simple-notify.min.js");
globalThis.Notify = dom.window.Notify;

const utilities = await import("../../web/js/utilities.js");

after(() => dom.window.close());

describe("uniqueAndSortStringList", () => {
  const cases = [
    { name: "duplicates and blanks go, equal letters keep first-seen order", input: ["b", "A", "a", " ", "b"], expected: ["A", "a", "b"] },
    { name: "first-seen order also wins the other way round", input: ["a", "B", "A", "b"], expected: ["a", "A", "B", "b"] },
    { name: "accents are ignored for order, kept in the text", input: ["éclair", "apple", "Eclair"], expected: ["apple", "éclair", "Eclair"] },
    { name: "kept entries are not trimmed; empty and tab-only ones drop", input: ["home ", "", "\t", " work"], expected: [" work", "home "] },
    { name: "entries are compared as text", input: [10, "10", 2], expected: ["10", "2"] },
    { name: "an empty list stays empty", input: [], expected: [] },
  ];
  for (const { name, input, expected } of cases) {
    test(name, () => {
      assert.deepEqual(utilities.uniqueAndSortStringList(input), expected);
    });
  }
});

describe("shared constants", () => {
  test("character sets map the four keys to their alphabets, in order", () => {
    assert.deepEqual(Object.keys(utilities.CHARACTER_SETS), [
      "alphanumeric_lower",
      "alphanumeric_upper",
      "alphanumeric_mixed",
      "alphanumeric_mixed_symbols",
    ]);
    assert.deepEqual(
      Object.values(utilities.CHARACTER_SETS).map((set) => [set.length, new Set(set).size]),
      [[36, 36], [36, 36], [62, 62], [88, 88]],
    );
    assert.equal(utilities.ALPHANUMERIC_MIXED_SYMBOLS, `${utilities.ALPHANUMERIC_MIXED}!@#$%^&*()_+-=[]{}|;:,.<>?`);
    assert.equal(utilities.CHARACTER_SETS[utilities.DEFAULT_CHARACTER_SET], utilities.ALPHANUMERIC_MIXED);
    assert.deepEqual([utilities.DEFAULT_PASSWORD_LENGTH, utilities.MINIMUM_PASSWORD_LENGTH], [12, 10]);
  });
});

describe("notifications", () => {
  let output;
  beforeEach(() => {
    document.body.replaceChildren();
  });
  before(() => {
    output = captureConsole();
  });
  after(() => output.restore());

  const cases = [
    { show: "showError", status: "error", title: "Error", timeout: 10000 },
    { show: "showInfo", status: "info", title: "Information", timeout: 10000 },
    { show: "showSuccess", status: "success", title: "Success", timeout: 3000 },
  ];
  for (const { show, status, title, timeout } of cases) {
    test(`${show} shows a ${status} toast titled "${title}" for ${timeout} ms with the message as typed`, () => {
      const message = `Record <img src=x onerror="window.hacked=1"> & "quotes" 'too' <b>bold</b>`;
      const toast = utilities[show](message);
      assert.deepEqual([toast.autoclose, toast.autotimeout], [true, timeout], "closes itself after its duration");
      const shown = document.querySelector(".sn-notify");
      assert.ok(shown.classList.contains(`sn-notify-${status}`));
      assert.ok(shown.classList.contains("sn-notify-outline"));
      assert.ok(document.querySelector(".sn-notifications-container").classList.contains("sn-is-right"));
      assert.equal(shown.querySelector(".sn-notify-title").textContent, title);
      const text = shown.querySelector(".sn-notify-text");
      assert.equal(text.textContent, message);
      assert.equal(text.querySelector("img, b"), null, "no markup made from the message");
    });
  }

  test("showError also writes the message to the console error log", () => {
    output.errors.length = 0;
    utilities.showError("Failed to store record. Cause: disk full");
    assert.deepEqual(output.errors, [["ERROR:", "Failed to store record. Cause: disk full"]]);
  });
});
