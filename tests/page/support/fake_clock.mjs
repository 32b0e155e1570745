// A hand-driven replacement for setTimeout/clearTimeout and Date.now: time moves only when a
// test says so. The wall clock can also jump on its own, as it does while the machine sleeps
// and the timers stand still.

export class FakeClock {
  #now = 0;
  #wallOffset = 0;
  #epoch = 0;
  #nextId = 1;
  #timers = new Map();
  #original = null;

  install() {
    this.#original = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout, now: Date.now };
    this.#epoch = Date.now();
    Date.now = () => this.#epoch + this.#wallOffset + this.#now;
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
    const { now, ...timers } = this.#original;
    Object.assign(globalThis, timers);
    Date.now = now;
  }

  // Moves only the wall clock, as a suspended machine does: no timer fires.
  sleep(milliseconds) {
    this.#wallOffset += milliseconds;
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
