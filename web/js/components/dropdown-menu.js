// A menu box that hangs below a three-bar trigger; its items report the user's choice.

const menuTemplate = document.createElement("template");
menuTemplate.innerHTML = `
<style>
  .menu-container { display: inline-block; }
  .menu-trigger { color: var(--bulma-text-weak, #555); cursor: pointer; }
  .menu-trigger svg { width: 24px; height: 24px; fill: currentColor; }
  .menu-content {
    position: absolute;
    z-index: 1000;
    background-color: var(--bulma-scheme-main, #fff);
    border: 1px solid var(--bulma-border, #555);
    border-radius: 5px;
    color: var(--bulma-text, inherit);
    padding: 3px 5px;
    min-width: 100px;
    min-height: 20px;
  }
  .hidden { display: none; }
</style>
<span class="menu-container">
  <span class="menu-trigger"><svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="5" width="18" height="2"/><rect x="3" y="11" width="18" height="2"/><rect x="3" y="17" width="18" height="2"/></svg></span>
  <div class="menu-content hidden"><slot name="menuitem"></slot></div>
</span>
`;

const itemTemplate = document.createElement("template");
itemTemplate.innerHTML = `
<style>
  .menu-item-container { cursor: pointer; font-size: 1.25em; margin: 5px 0; }
  .menu-item-container:hover { background-color: rgba(0, 0, 0, 0.06); }
  @media (prefers-color-scheme: dark) {
    .menu-item-container:hover { background-color: rgba(255, 255, 255, 0.08); }
  }
  .menu-item-label { display: inline-block; white-space: nowrap; padding: 5px 10px 10px 10px; }
</style>
<div class="menu-item-container"><slot name="icon"></slot><span class="menu-item-label"></span></div>
`;

const separatorTemplate = document.createElement("template");
separatorTemplate.innerHTML = `
<style>
  hr { border: none; border-top: 1px solid var(--bulma-border-weak, #ccc); margin: 3px 0; }
</style>
<hr>
`;

function isSwitchedOn(value) {
  const text = (value ?? "").toLowerCase();
  return text === "true" || text === "on";
}

export class DropdownMenu extends HTMLElement {
  #keyListener = (event) => this.handleKeyPress(event);
  #listeningForKeys = false;
  #wired = false;

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(menuTemplate.content.cloneNode(true));
  }

  connectedCallback() {
    if (!this.#wired) {
      this.#wired = true;
      // Closing on a choice does not stop the event: the holder of the menu acts on it.
      this.addEventListener("menu.item.selected", () => this.close());
      this.#trigger.addEventListener("click", (event) => this.toggleMenu(event));
    }
    if (isSwitchedOn(this.getAttribute("escapeCloses")) && !this.#listeningForKeys) {
      document.addEventListener("keydown", this.#keyListener);
      this.#listeningForKeys = true;
    }
  }

  disconnectedCallback() {
    if (this.#listeningForKeys) {
      document.removeEventListener("keydown", this.#keyListener);
      this.#listeningForKeys = false;
    }
  }

  get isOpen() {
    return !this.#content.classList.contains("hidden");
  }

  open() {
    if (!this.isOpen) {
      this.#switchBox();
    }
  }

  close() {
    if (this.isOpen) {
      this.#switchBox();
    }
  }

  toggleMenu(_event) {
    this.#switchBox();
  }

  handleKeyPress(event) {
    if ((event.key ?? "").toLowerCase() === "escape") {
      this.close();
    }
  }

  get #container() {
    return this.shadowRoot.querySelector(".menu-container");
  }

  get #trigger() {
    return this.shadowRoot.querySelector(".menu-trigger");
  }

  get #content() {
    return this.shadowRoot.querySelector(".menu-content");
  }

  #switchBox() {
    const content = this.#content;
    const opening = content.classList.contains("hidden");
    const container = this.#container;
    const trigger = this.#trigger;
    const containerTop = container.offsetTop;
    const containerHeight = container.offsetHeight;
    const containerLeft = container.offsetLeft;
    const triggerWidth = trigger.offsetWidth;
    content.classList.toggle("hidden");
    if (opening) {
      // Right edges in line: the box may be wider than the trigger it hangs from.
      content.style.top = `${containerTop + containerHeight}px`;
      content.style.left = `${containerLeft - (content.offsetWidth - triggerWidth)}px`;
    }
    this.dispatchEvent(
      new CustomEvent(opening ? "menu.opened" : "menu.closed", {
        bubbles: true,
        composed: true,
        detail: { node: this },
      }),
    );
  }
}

export class DropdownMenuItem extends HTMLElement {
  #wired = false;

  constructor(template = itemTemplate) {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
  }

  connectedCallback() {
    const label = this.shadowRoot.querySelector(".menu-item-label");
    if (label) {
      label.textContent = this.getAttribute("label") ?? "";
    }
    if (!this.#wired) {
      this.#wired = true;
      this.addEventListener("click", () => this.#reportChoice());
    }
  }

  get eventType() {
    return this.getAttribute("event");
  }

  #reportChoice() {
    this.dispatchEvent(
      new CustomEvent("menu.item.selected", {
        bubbles: true,
        composed: true,
        detail: { node: this, type: this.eventType, ...this.dataset },
      }),
    );
  }
}

export class DropdownMenuItemSeparator extends DropdownMenuItem {
  constructor() {
    super(separatorTemplate);
  }

  get eventType() {
    return null;
  }
}

customElements.define("dropdown-menu", DropdownMenu);
customElements.define("dropdown-menu-item", DropdownMenuItem);
customElements.define("dropdown-menu-item-separator", DropdownMenuItemSeparator);
