// The log of one import run: every line the readers and the executor write, kept in order with
// its time, echoed to the console and handed to whoever listens (the view's visible log).

const CONSOLE_METHODS = Object.freeze({ info: "info", alert: "warn", error: "error" });
const EVENT_TYPES = Object.freeze(["alert", "error", "info", "log"]);

export default class ImportReport {
  lineItems = [];
  status = "active";
  result = null;
  #listeners = new Map(EVENT_TYPES.map((type) => [type, []]));

  write(message) {
    this.#append("info", message);
  }

  writeAlert(message) {
    this.#append("alert", message);
  }

  writeError(message) {
    this.#append("error", message);
  }

  addEventListener(event, listener) {
    const listeners = this.#listeners.get(event);
    if (listeners === undefined) {
      console.warn(`Unknown event type ${event} requested for import report.`);
      return;
    }
    listeners.push(listener);
  }

  setResult(result) {
    this.result = result;
    this.status = "completed";
  }

  #append(level, message) {
    console[CONSOLE_METHODS[level]](message);
    this.lineItems.push({ level, message, timestamp: new Date().toISOString() });
    // The level's own listeners first, then the "log" ones that want every line.
    for (const listener of [...this.#listeners.get(level), ...this.#listeners.get("log")]) {
      listener(new CustomEvent(level, { detail: { level, message } }));
    }
  }
}
