import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { captureConsole } from "./support/console.mjs";

// The time-out listens for the page becoming visible and the window getting the focus.
installDom();
const { default: StateManager, DEFAULT_APPLICATION_TIMEOUT } = await import("../../web/js/utilities/state_manager.js");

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

describe("StateManager time-out across a suspended machine", () => {
  let clock;
  let output;
  let state;
  let endCount;
  let visibility;

  const wake = {
    visible: () => {
      visibility = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
    },
    hidden: () => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    },
    focus: () => window.dispatchEvent(new Event("focus")),
  };

  beforeEach(() => {
    visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    clock = new FakeClock().install();
    output = captureConsole();
    state = new StateManager();
    // Per test: the managers of earlier tests still listen to the same document.
    const ends = { count: 0 };
    state.addTimeOutListener(() => ends.count++);
    endCount = () => ends.count;
  });

  afterEach(() => {
    state.reset();
    output.restore();
    clock.uninstall();
    delete document.visibilityState;
  });

  // Each case: what happens after a start, and whether the session has ended right after it.
  const cases = [
    { name: "becoming visible after sleeping past the length ends it at once",
      steps: [() => clock.tick(60000), () => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), wake.visible], ended: true },
    { name: "the focus after sleeping past the length ends it at once",
      steps: [() => clock.sleep(3 * 3600 * 1000), wake.focus], ended: true },
    { name: "the length reached exactly counts as over",
      steps: [() => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), wake.focus], ended: true },
    { name: "a sleep shorter than the length leaves it running",
      steps: [() => clock.tick(300000), () => clock.sleep(299999), wake.visible, wake.focus], ended: false },
    { name: "becoming hidden checks nothing",
      steps: [() => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), wake.hidden], ended: false },
    { name: "a touch inside the length measures again from the touch",
      steps: [() => clock.tick(500000), () => state.touchApplicationTimeOut(), () => clock.sleep(500000), wake.focus],
      ended: false },
    { name: "a reset session is not ended again",
      steps: [() => state.reset(), () => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), wake.focus, wake.visible], ended: false,
      pending: 0 },
    { name: "the first touch after sleeping past the length ends it instead of extending it",
      steps: [() => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), () => assert.equal(state.touchApplicationTimeOut(), false)],
      ended: true },
    { name: "typing after sleeping past the length ends it",
      steps: [() => clock.tick(1000), () => clock.sleep(DEFAULT_APPLICATION_TIMEOUT), () => assert.equal(state.touchApplicationTimeOut({ whileRunning: true }), false)],
      ended: true },
    { name: "typing inside the length measures again from the key press",
      steps: [() => clock.tick(500000), () => assert.equal(state.touchApplicationTimeOut({ whileRunning: true }), true), () => clock.sleep(500000), wake.focus],
      ended: false },
    { name: "the length of the start is used, not a later applicationTimeout",
      steps: [() => state.setValue("applicationTimeout", 1000), () => clock.sleep(5000), wake.focus], ended: false },
  ];
  for (const { name, steps, ended, pending = ended ? 0 : 1 } of cases) {
    test(name, () => {
      state.startApplicationTimeOut();
      for (const step of steps) {
        step();
      }
      assert.equal(endCount(), ended ? 1 : 0);
      assert.equal(clock.pendingCount, pending);
    });
  }

  test("ended on waking, it is idle and its cancelled timer fires no more", () => {
    state.startApplicationTimeOut();
    clock.sleep(DEFAULT_APPLICATION_TIMEOUT);
    wake.focus();
    wake.visible();
    assert.equal(endCount(), 1);
    assert.equal(clock.pendingCount, 0);
    clock.tick(10 * DEFAULT_APPLICATION_TIMEOUT);
    assert.equal(endCount(), 1);
    assert.deepEqual(output.logs, [["Application time out (re-)started"], ["Application time out expired."]]);
  });

  test("typing before any start starts no time-out", () => {
    assert.equal(state.touchApplicationTimeOut({ whileRunning: true }), false);
    assert.equal(clock.pendingCount, 0);
    clock.tick(10 * DEFAULT_APPLICATION_TIMEOUT);
    assert.equal(endCount(), 0);
  });

  test("a timer that fires late, after the machine slept, ends the session once", () => {
    state.startApplicationTimeOut();
    clock.tick(300000);
    clock.sleep(7200000);
    clock.tick(300000);
    assert.equal(endCount(), 1);
    wake.focus();
    assert.equal(endCount(), 1);
  });
});

describe("StateManager tokens for late answers", () => {
  // Each case: what happens after the token of scope "list" was issued, and whether it is still
  // current and still in its session afterwards.
  const cases = [
    { name: "nothing", steps: [], current: true, inSession: true },
    { name: "a later request of the same scope", steps: [(state) => state.issueToken("list")], current: false, inSession: true },
    { name: "a request of another scope", steps: [(state) => state.issueToken("form")], current: true, inSession: true },
    { name: "the scope superseded", steps: [(state) => state.supersede("list")], current: false, inSession: true },
    { name: "another scope superseded", steps: [(state) => state.supersede("form")], current: true, inSession: true },
    { name: "a reset (log-out, time-out)", steps: [(state) => state.reset()], current: false, inSession: false },
    { name: "a reset, then as many requests again",
      steps: [(state) => state.reset(), (state) => state.supersede("list"), (state) => state.supersede("list")],
      current: false, inSession: false },
  ];
  for (const { name, steps, current, inSession } of cases) {
    test(`after ${name}`, () => {
      const state = new StateManager();
      state.issueToken("list");
      const token = state.issueToken("list");
      const session = state.token();
      for (const step of steps) {
        step(state);
      }
      assert.equal(state.isCurrent(token), current);
      assert.equal(state.inSession(token), inSession);
      // The session's own token is superseded by a reset only.
      assert.equal(state.isCurrent(session), inSession);
    });
  }

  test("the token of a scope as it stands supersedes nothing", () => {
    const state = new StateManager();
    const issued = state.issueToken("entries");
    assert.deepEqual(state.token("entries"), issued);
    assert.equal(state.isCurrent(issued), true);
    for (const stranger of [null, undefined, {}, { session: 0, scope: "entries" }]) {
      assert.equal(state.isCurrent(stranger), false);
    }
  });
});
