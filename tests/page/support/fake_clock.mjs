// A hand-driven replacement for setTimeout/clearTimeout: time moves only when a test says so.

export class FakeClock {
  #now = 0;
  #nextId = 1;
  #timers = new Map();
  #original = null;

  install() {
    this.#original = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
    globalThis.setTimeout = (callback, delay = 0, ...args) => {
      const id = this.#nextId++;
      this.#timers.set(id, { at: this.#now + Number(delay), callback, args });
      return id;
    };
    globalThis.clearTimeout = (id) => {
      this.#timers.delete(id);
    };
    return this;
  }

  uninstall() {
    Object.assign(globalThis, this.#original);
  }

  get pendingCount() {
    return this.#timers.size;
  }

  // Fires due timers in time order, including ones that firing timers start.
  tick(milliseconds) {
    const end = this.#now + milliseconds;
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, timer] of this.#timers) {
        if (timer.at <= end && (next === null || timer.at < next.at)) {
          nextId = id;
          next = timer;
        }
      }
      if (next === null) {
        break;
      }
      this.#timers.delete(nextId);
      this.#now = next.at;
      next.callback(...next.args);
    }
    this.#now = end;
  }
}
