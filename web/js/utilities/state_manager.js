// The page's in-memory session state and its inactivity time-out.

export const DEFAULT_APPLICATION_TIMEOUT = 600000;

export default class StateManager {
  #values = new Map();
  #timer = null;
  #timeOutListeners = [];
  // Wall-clock time of the last start or touch, and the length it was started with. The timer
  // alone is not enough: it does not run while the machine sleeps, so after a resume it would
  // keep an unlocked vault open for as long as the machine slept.
  #startedAt = 0;
  #length = DEFAULT_APPLICATION_TIMEOUT;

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

  // Drops every value and a pending time-out; listeners stay, the next session needs them.
  reset() {
    this.#values.clear();
    this.#cancelTimer();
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

  // Every user action restarts the full length, and starts a timer when none is pending.
  touchApplicationTimeOut() {
    this.startApplicationTimeOut();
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
    }
  }

  #cancelTimer() {
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }
}
