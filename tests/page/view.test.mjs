import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";
import { captureConsole } from "./support/console.mjs";

installDom();
const { default: View } = await import("../../web/js/components/view.js");

class PlainView extends View {}
customElements.define("plain-view", PlainView);

let output;
beforeEach(() => {
  output = captureConsole();
});
afterEach(() => output.restore());

describe("the activation console line", () => {
  test("names the data but never shows the session's key text", () => {
    const key = "ab".repeat(32);
    const cases = [
      [{ passwordHash: key, recordId: 4 }, { passwordHash: "(hidden)", recordId: 4 }],
      [{}, {}],
      [{ note: "kept" }, { note: "kept" }],
    ];
    const view = document.createElement("plain-view");
    for (const [data, shown] of cases) {
      const before = structuredClone(data);
      view.activated(data);
      assert.deepEqual(output.logs.at(-1), ["View PLAIN-VIEW activated with data:", shown]);
      assert.deepEqual(data, before, "the data the view receives stays as it was");
    }
    view.activated();
    assert.deepEqual(output.logs.at(-1), ["View PLAIN-VIEW activated with data:", {}]);
    assert.ok(!JSON.stringify(output.logs).includes(key));
  });
});
