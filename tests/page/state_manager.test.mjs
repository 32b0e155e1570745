import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import StateManager, { DEFAULT_APPLICATION_TIMEOUT } from "../../web/js/utilities/state_manager.js";
import { FakeClock } from "./support/fake_clock.mjs";
import { captureConsole } from "./support/console.mjs";

describe("StateManager values", () => {
  test("absent keys give the alternative, present ones their value even when null or undefined", () => {
    const state = new StateManager();
    state.setValue("nullValue", null);
    state.setValue("undefinedValue", undefined);
    state.setValue("passwordHash", "ab".repeat(32));
    const cases = [
      { key: "missing", alternative: "fallback", expected: "fallback", exists: false },
      { key: "missing", alternative: undefined, expected: null, exists: false },
      { key: "nullValue", alternative: "fallback", expected: null, exists: true },
      { key: "undefinedValue", alternative: "fallback", expected: undefined, exists: true },
      { key: "passwordHash", alternative: "fallback", expected: "ab".repeat(32), exists: true },
    ];
    for (const { key, alternative, expected, exists } of cases) {
      assert.equal(state.getValue(key, alternative), expected, key);
      assert.equal(state.exists(key), exists, key);
    }
  });

  test("reset drops every key but keeps the time-out listeners", () => {
    const clock = new FakeClock().install();
    const output = captureConsole();
    try {
      const state = new StateManager();
      let calls = 0;
      state.addTimeOutListener(() => calls++);
      state.setValue("mode", "local");
      state.setValue("records", []);
      state.reset();
      assert.equal(state.exists("mode"), false);
      assert.equal(state.exists("records"), false);
      state.startApplicationTimeOut();
      clock.tick(DEFAULT_APPLICATION_TIMEOUT);
      assert.equal(calls, 1);
    } finally {
      output.restore();
      clock.uninstall();
    }
  });
});

describe("StateManager inactivity time-out", () => {
  let clock;
  let output;
  let state;
  let calls;

  beforeEach(() => {
    clock = new FakeClock().install();
    output = captureConsole();
    state = new StateManager();
    calls = [];
    state.addTimeOutListener(() => calls.push("first"));
    state.addTimeOutListener(() => calls.push("second"));
  });

  afterEach(() => {
    output.restore();
    clock.uninstall();
  });

  test("is idle until started: no timer, nothing fires", () => {
    clock.tick(10 * DEFAULT_APPLICATION_TIMEOUT);
    assert.equal(clock.pendingCount, 0);
    assert.deepEqual(calls, []);
  });

  test("a touch with no timer pending starts one; expiry calls each listener once, in order", () => {
    assert.equal(DEFAULT_APPLICATION_TIMEOUT, 600000);
    state.touchApplicationTimeOut();
    clock.tick(599999);
    assert.deepEqual(calls, []);
    clock.tick(1);
    assert.deepEqual(calls, ["first", "second"]);
    clock.tick(10 * DEFAULT_APPLICATION_TIMEOUT);
    assert.deepEqual(calls, ["first", "second"], "one-shot: idle again after expiry");
    assert.deepEqual(output.logs, [["Application time out (re-)started"], ["Application time out expired."]]);
  });

  test("each start or touch restarts the full length and leaves a single timer", () => {
    state.startApplicationTimeOut();
    clock.tick(400000);
    state.touchApplicationTimeOut();
    clock.tick(400000);
    state.startApplicationTimeOut();
    assert.equal(clock.pendingCount, 1);
    clock.tick(599999);
    assert.deepEqual(calls, []);
    clock.tick(1);
    assert.deepEqual(calls, ["first", "second"]);
  });

  test("applicationTimeout sets the length from the next start on", () => {
    state.startApplicationTimeOut();
    state.setValue("applicationTimeout", 1000);
    clock.tick(1000);
    assert.deepEqual(calls, [], "the running timer keeps its length");
    clock.tick(DEFAULT_APPLICATION_TIMEOUT);
    assert.equal(calls.length, 2);
    state.startApplicationTimeOut();
    clock.tick(999);
    assert.equal(calls.length, 2);
    clock.tick(1);
    assert.equal(calls.length, 4);
  });

  test("reset cancels a pending time-out", () => {
    state.startApplicationTimeOut();
    clock.tick(300000);
    state.reset();
    assert.equal(clock.pendingCount, 0);
    clock.tick(DEFAULT_APPLICATION_TIMEOUT);
    assert.deepEqual(calls, []);
  });
});
