// The page's in-memory session state and its inactivity time-out.

export const DEFAULT_APPLICATION_TIMEOUT = 600000;

export default class StateManager {
  #values = new Map();
  #timer = null;
  #timeOutListeners = [];
  #sessionEndListeners = [];
  // Wall-clock time of the last start or touch, and the length it was started with. The timer
  // alone is not enough: it does not run while the machine sleeps, so after a resume it would
  // keep an unlocked vault open for as long as the machine slept.
  #startedAt = 0;
  #length = DEFAULT_APPLICATION_TIMEOUT;
  // Late answers. Every reset ends a session; within one, each kind of request (a scope) counts
  // its generations. A token names the session and a scope's generation: an answer is acted
  // on only while its token is current, that is while no reset and no later request of the same
  // scope (or a `supersede`) came after it. These counters outlive `reset()` on purpose.
  #session = 0;
  #generations = new Map();

  constructor() {
    globalThis.document?.addEventListener?.("visibilitychange", () => {
      if (globalThis.document.visibilityState === "visible") {
        this.#expireIfOverdue();
      }
    });
    globalThis.window?.addEventListener?.("focus", () => this.#expireIfOverdue());
  }

  getValue(key, alternative = null) {
    return this.#values.has(key) ? this.#values.get(key) : alternative;
  }

  setValue(key, value) {
    this.#values.set(key, value);
  }

  exists(key) {
    return this.#values.has(key);
  }

  // Drops every value and a pending time-out, then tells the session-end listeners; listeners
  // stay, the next session needs them.
  reset() {
    this.#session += 1;
    this.#values.clear();
    this.#cancelTimer();
    for (const listener of [...this.#sessionEndListeners]) {
      listener();
    }
  }

  // `listener` is called at every end of a session (log-out and time-out both reset the state):
  // for what a view keeps outside the page state, such as text it shows.
  addSessionEndListener(listener) {
    this.#sessionEndListeners.push(listener);
  }

  // A token for a new request of `scope`; earlier tokens of that scope stop being current.
  issueToken(scope) {
    this.supersede(scope);
    return this.token(scope);
  }

  // The token of `scope` as it stands, superseding nothing: for an action that only has to
  // outlast no reset (scope "session", which nothing supersedes) or no `supersede` of its scope.
  token(scope = "session") {
    return Object.freeze({ session: this.#session, scope, generation: this.#generations.get(scope) ?? 0 });
  }

  // Every request of `scope` under way is answered into the void.
  supersede(scope) {
    this.#generations.set(scope, (this.#generations.get(scope) ?? 0) + 1);
  }

  // Whether the token's session is still the one running, whatever came later in its scope.
  inSession(token) {
    return token !== null && typeof token === "object" && token.session === this.#session;
  }

  isCurrent(token) {
    return (
      token !== null &&
      typeof token === "object" &&
      token.session === this.#session &&
      token.generation === (this.#generations.get(token.scope) ?? 0)
    );
  }

  addTimeOutListener(listener) {
    this.#timeOutListeners.push(listener);
  }

  startApplicationTimeOut() {
    const length = this.getValue("applicationTimeout", DEFAULT_APPLICATION_TIMEOUT);
    this.#cancelTimer();
    this.#length = length;
    this.#startedAt = Date.now();
    this.#timer = setTimeout(() => this.onApplicationTimeOut(), length);
    console.log("Application time out (re-)started");
  }

  // Every user action restarts the full length, and starts a timer when none is pending; with
  // `whileRunning` (typing and other input) it only restarts a running one, and before a session
  // starts nothing. A touch that comes after the time was up (the machine slept past it and no
  // timer fired) ends the session instead of extending it. Answers whether the session goes on.
  touchApplicationTimeOut({ whileRunning = false } = {}) {
    if (whileRunning && this.#timer === null) {
      return false;
    }
    if (this.#expireIfOverdue()) {
      return false;
    }
    this.startApplicationTimeOut();
    return true;
  }

  onApplicationTimeOut() {
    console.log("Application time out expired.");
    this.#cancelTimer();
    for (const listener of [...this.#timeOutListeners]) {
      listener();
    }
  }

  // Only a running time-out can be overdue; an idle one waits for the next start.
  #expireIfOverdue() {
    if (this.#timer !== null && Date.now() - this.#startedAt >= this.#length) {
      this.onApplicationTimeOut();
      return true;
    }
    return false;
  }

  #cancelTimer() {
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }
}
