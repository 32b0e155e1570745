// Shows one of its slotted views at a time and keeps the stack of views the user came through.

import StateManager from "../utilities/state_manager.js";

const template = document.createElement("template");
template.innerHTML = `
<style>
  /* The views fill the page's body, so that a view taller than the window can scroll. */
  :host { display: block; height: 100%; }
  .view-switcher-container { height: 100%; }
  ::slotted(.hidden) { display: none !important; }
</style>
<div class="view-switcher-container"><slot name="view"></slot></div>
`;

function raise(message) {
  console.error(message);
  throw new Error(message);
}

export default class ViewSwitcher extends HTMLElement {
  #stack = [];
  #stateManager = new StateManager();
  #connectedViews = 0;
  #wired = false;

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
    // An upgraded element already has its children; one made by script gets them later,
    // so the stack is also filled on connection.
    this.#fillEmptyStack();
    this.#stateManager.addTimeOutListener(() => this.reset());
  }

  connectedCallback() {
    this.#fillEmptyStack();
    for (const view of this.#views()) {
      view.classList.add("hidden");
    }
    if (this.#wired) {
      return;
    }
    this.#wired = true;
    this.addEventListener("view.connected", (event) => this.#onViewConnected(event));
    // Typing is a user action: during a session (the page state holds its key text) a key press
    // or an input in any field of any view restarts the time-out, as the views' clicks do. Seen
    // before the views' own handlers, which may stop the event.
    for (const type of ["keydown", "input"]) {
      this.addEventListener(type, () => {
        if (this.#stateManager.exists("passwordHash")) {
          this.#stateManager.touchApplicationTimeOut({ whileRunning: true });
        }
      }, { capture: true });
    }
    this.addEventListener("view.open", (event) => {
      event.stopPropagation();
      const viewName = event.detail?.viewName;
      if (!viewName) {
        console.error("View open event received but no view name was provided.");
        return;
      }
      this.open(viewName);
    });
    this.addEventListener("view.close", (event) => {
      event.stopPropagation();
      this.close();
    });
    this.addEventListener("view.switch", (event) => {
      event.stopPropagation();
      const viewName = event.detail?.viewName;
      if (!viewName) {
        console.error("View switch event received but no view name was provided.");
        return;
      }
      this.switchToView(viewName, event.detail.data ?? {});
    });
  }

  get stateManager() {
    return this.#stateManager;
  }

  get activeViewName() {
    return this.#stack.at(-1) ?? null;
  }

  get previousViewName() {
    return this.#stack.length > 1 ? this.#stack.at(-2) : null;
  }

  get viewNames() {
    return this.#views().map((view) => view.getAttribute("name"));
  }

  viewExists(viewName) {
    return this.viewNames.includes(viewName);
  }

  open(viewName, data = {}) {
    if (!this.viewExists(viewName)) {
      raise(`Attempt made to open the '${viewName}' unknown view.`);
    }
    if (viewName === this.activeViewName) {
      return;
    }
    this.transitionView(this.activeViewName, viewName, data);
    this.#stack.push(viewName);
  }

  close() {
    if (this.#stack.length <= 1) {
      return;
    }
    this.transitionView(this.activeViewName, this.previousViewName, {});
    this.#stack.pop();
  }

  switchToView(viewName, data = {}) {
    if (!viewName || !this.viewExists(viewName)) {
      raise(`Attempt made to activate the '${viewName}' unknown view.`);
    }
    this.transitionView(this.activeViewName, viewName, data);
    this.#stack = [viewName];
  }

  // Ends the session: empty state, no pending time-out, back to the first view.
  reset() {
    this.#stack = [this.activeViewName];
    this.#stateManager.reset();
    this.switchToView(this.viewNames[0], {});
  }

  transitionView(fromViewName, toViewName, data = {}) {
    console.log(`Transitioning from the ${fromViewName} view to the ${toViewName} view requested.`);
    const fromView = this.#findView(fromViewName);
    const toView = this.#findView(toViewName);
    if (!toView) {
      raise(`Attempt made to activate the '${toViewName}' unknown view.`);
    }
    if (fromView && fromViewName !== "" && fromViewName !== toViewName) {
      fromView.classList.add("hidden");
    }
    toView.classList.remove("hidden");
    toView.activated(data);
  }

  #views() {
    return Array.from(this.children).filter((child) => child.getAttribute("slot") === "view");
  }

  #findView(viewName) {
    return this.#views().find((view) => view.getAttribute("name") === viewName) ?? null;
  }

  #fillEmptyStack() {
    if (this.#stack.length === 0 && this.viewNames.length > 0) {
      this.#stack = [this.viewNames[0]];
    }
  }

  #onViewConnected(event) {
    event.stopPropagation();
    const view = event.target;
    view.viewSwitcher = this;
    view.stateManager = this.#stateManager;
    this.#connectedViews += 1;
    if (this.#connectedViews === this.#views().length) {
      this.switchToView(this.viewNames[0]);
    }
  }
}

customElements.define("view-switcher", ViewSwitcher);
