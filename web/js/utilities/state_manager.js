// The page's in-memory session state and its inactivity time-out.

export const DEFAULT_APPLICATION_TIMEOUT = 600000;

export default class StateManager {
  #values = new Map();
  #timer = null;
  #timeOutListeners = [];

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
    this.#timer = setTimeout(() => this.onApplicationTimeOut(), length);
    console.log("Application time out (re-)started");
  }

  // Every user action restarts the full length, and starts a timer when none is pending.
  touchApplicationTimeOut() {
    this.startApplicationTimeOut();
  }

  onApplicationTimeOut() {
    console.log("Application time out expired.");
    this.#timer = null;
    for (const listener of [...this.#timeOutListeners]) {
      listener();
    }
  }

  #cancelTimer() {
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }
}
