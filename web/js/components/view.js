// Base of the five views the view switcher shows one at a time.

import { containsDeep, deepActiveElement } from "../utilities/dialog.js";

// Activation data may carry the session's key text; the console line shows that it was there,
// never its value.
const SECRET_MEMBERS = new Set(["passwordHash"]);

function withoutSecrets(data) {
  if (data === null || typeof data !== "object" || Array.isArray(data)) return data;
  return Object.fromEntries(
    Object.entries(data).map(([key, value]) => [key, SECRET_MEMBERS.has(key) ? "(hidden)" : value]),
  );
}

// How long after its activation a view puts the focus on its first control once more, when the
// view has settled on the screen.
const FOCUS_DELAY_MS = 300;

export default class View extends HTMLElement {
  #stateManager = null;
  #viewSwitcher = null;

  constructor() {
    super();
    this.attachShadow({ mode: "open" });
  }

  // The switcher answers synchronously, so a subclass may use stateManager and viewSwitcher
  // as soon as this returns.
  connectedCallback() {
    this.dispatchEvent(new CustomEvent("view.connected", { bubbles: true }));
  }

  activated(data = {}) {
    console.log(`View ${this.tagName} activated with data:`, withoutSecrets(data));
  }

  // Puts the focus on `control()` at once, so that it never rests on the page's body between
  // two views, and FOCUS_DELAY_MS later once more where it has not stayed in this view. The late
  // focus is given only while this view is still the one shown (on a control of a view already
  // left it would take the focus off the view the user is in), and not where the user has moved it
  // on within the view meanwhile.
  focusOnShow(control) {
    control()?.focus();
    this.focusLater(control);
  }

  // The late half of `focusOnShow`.
  focusLater(control) {
    setTimeout(() => {
      const shown = this.hasViewSwitcher && this.viewSwitcher.activeViewName === this.getAttribute("name");
      const focused = deepActiveElement();
      if (shown && !(focused && focused !== document.body && containsDeep(this, focused))) {
        control()?.focus();
      }
    }, FOCUS_DELAY_MS);
  }

  get stateManager() {
    if (this.#stateManager === null) {
      View.#raise(`State manager requested but not set for view ${this.tagName}.`);
    }
    return this.#stateManager;
  }

  set stateManager(stateManager) {
    this.#stateManager = stateManager ?? null;
  }

  get hasStateManager() {
    return this.#stateManager !== null;
  }

  get viewSwitcher() {
    if (this.#viewSwitcher === null) {
      View.#raise(`View switcher requested but not set for view ${this.tagName}.`);
    }
    return this.#viewSwitcher;
  }

  set viewSwitcher(viewSwitcher) {
    this.#viewSwitcher = viewSwitcher ?? null;
  }

  get hasViewSwitcher() {
    return this.#viewSwitcher !== null;
  }

  static #raise(message) {
    console.error(message);
    throw new Error(message);
  }
}
