// A menu box that hangs below a three-bar trigger; its items report the user's choice.
//
// By keyboard: the trigger takes the focus; Enter, Space or Down opens the box on its first
// item (Up on its last), the arrow keys, Home and End walk the items, Enter or Space chooses one,
// Escape closes the box and gives the focus back to the trigger, Tab closes it and goes on.

const menuTemplate = document.createElement("template");
menuTemplate.innerHTML = `
<style>
  .menu-container { display: inline-block; }
  .menu-trigger { display: inline-block; color: var(--bulma-text-weak, #555); cursor: pointer; border-radius: 4px; }
  .menu-trigger svg { display: block; width: 24px; height: 24px; fill: currentColor; }
  .menu-trigger:focus { outline: none; }
  .menu-trigger:focus-visible, .menu-trigger.is-expanded:focus {
    outline: 2px solid var(--vantorell-focus-ring, #3e56c4);
    outline-offset: 2px;
  }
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
  <span class="menu-trigger" tabindex="0" role="button" aria-haspopup="menu" aria-expanded="false" aria-label="Menu"><svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="5" width="18" height="2"/><rect x="3" y="11" width="18" height="2"/><rect x="3" y="17" width="18" height="2"/></svg></span>
  <div class="menu-content hidden" role="menu"><slot name="menuitem"></slot></div>
</span>
`;

const itemTemplate = document.createElement("template");
itemTemplate.innerHTML = `
<style>
  .menu-item-container { cursor: pointer; font-size: 1.25em; margin: 5px 0; }
  :host { outline: none; }
  .menu-item-container:hover, :host(:focus) .menu-item-container { background-color: rgba(0, 0, 0, 0.06); }
  :host(:focus) .menu-item-container {
    outline: 2px solid var(--vantorell-focus-ring, #3e56c4);
    outline-offset: -2px;
    border-radius: 3px;
  }
  @media (prefers-color-scheme: dark) {
    .menu-item-container:hover, :host(:focus) .menu-item-container { background-color: rgba(255, 255, 255, 0.08); }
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

// The part of the window in which an element can be seen: the window, cut down by every
// ancestor that clips what overflows it (a scrolling list, say).
function visibleArea(element) {
  let top = 0;
  let bottom = window.innerHeight;
  // Up the flattened tree: a slotted element's parent is its slot, a shadow root's its host.
  const parentOf = (node) => {
    const parent = node.assignedSlot ?? node.parentNode;
    return parent?.nodeType === Node.DOCUMENT_FRAGMENT_NODE ? parent.host : parent;
  };
  for (let node = parentOf(element); node?.nodeType === Node.ELEMENT_NODE; node = parentOf(node)) {
    // The root's and the body's overflow belongs to the window, which is already the bound:
    // their own boxes are only as tall as the page's content.
    if (node === document.documentElement || node === document.body) {
      continue;
    }
    const overflow = window.getComputedStyle(node).overflowY;
    if (overflow !== "visible" && overflow !== "") {
      const box = node.getBoundingClientRect();
      top = Math.max(top, box.top);
      bottom = Math.min(bottom, box.bottom);
    }
  }
  return { top, bottom };
}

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
      this.#trigger.addEventListener("keydown", (event) => this.#onTriggerKey(event));
      this.#content.addEventListener("keydown", (event) => this.#onItemKey(event));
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

  // The items a user can choose now, in order: shown, and not separators.
  get items() {
    return Array.from(this.children).filter(
      (child) => child.getAttribute("slot") === "menuitem" && child.isSeparator === false && !child.hidden,
    );
  }

  // The button that opens the box (inside the shadow root).
  get triggerButton() {
    return this.#trigger;
  }

  focusTrigger() {
    this.#trigger.focus();
  }

  // Opens the box (when it is closed) with the focus on its first item, or its last.
  openOnItem(which = "first") {
    this.open();
    const items = this.items;
    (which === "last" ? items.at(-1) : items[0])?.focus();
  }

  #onTriggerKey(event) {
    switch (event.key) {
      case "Enter":
      case " ":
      case "ArrowDown":
        event.preventDefault();
        this.openOnItem("first");
        break;
      case "ArrowUp":
        event.preventDefault();
        this.openOnItem("last");
        break;
      case "Escape":
        if (this.isOpen) {
          event.preventDefault();
          event.stopPropagation();
          this.close();
        }
        break;
      default:
        break;
    }
  }

  #onItemKey(event) {
    const items = this.items;
    const index = items.indexOf(event.composedPath().find((node) => items.includes(node)));
    const move = (to) => {
      event.preventDefault();
      items[(to + items.length) % items.length]?.focus();
    };
    switch (event.key) {
      case "ArrowDown":
        move(index + 1);
        break;
      case "ArrowUp":
        move(index < 0 ? items.length - 1 : index - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(items.length - 1);
        break;
      case "Enter":
      case " ":
        event.preventDefault();
        items[index]?.click();
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        this.close();
        this.focusTrigger();
        break;
      case "Tab":
        // The box closes; Tab goes on from the trigger to the next control.
        this.close();
        this.focusTrigger();
        break;
      default:
        break;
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
    // Whether an item held the focus: a closing box hands it back to the trigger.
    const itemFocused = !opening && this.items.some((item) => item === document.activeElement || item.matches(":focus"));
    content.classList.toggle("hidden");
    trigger.setAttribute("aria-expanded", String(opening));
    trigger.classList.toggle("is-expanded", opening);
    if (itemFocused) {
      trigger.focus();
    }
    if (opening) {
      // Right edges in line: the box may be wider than the trigger it hangs from.
      content.style.top = `${containerTop + containerHeight}px`;
      content.style.left = `${containerLeft - (content.offsetWidth - triggerWidth)}px`;
      // Near the bottom edge the box opens upward instead, when it fits there.
      const box = content.getBoundingClientRect();
      const room = visibleArea(this);
      const containerBox = container.getBoundingClientRect();
      if (box.bottom > room.bottom && containerBox.top - box.height >= room.top) {
        content.style.top = `${containerTop - content.offsetHeight}px`;
      }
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
    // Items take the focus from the menu's keys, not from Tab.
    if (!this.isSeparator) {
      this.setAttribute("role", "menuitem");
      if (!this.hasAttribute("tabindex")) {
        this.tabIndex = -1;
      }
    } else {
      this.setAttribute("role", "separator");
    }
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

  get isSeparator() {
    return false;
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

  get isSeparator() {
    return true;
  }
}

customElements.define("dropdown-menu", DropdownMenu);
customElements.define("dropdown-menu-item", DropdownMenuItem);
customElements.define("dropdown-menu-item-separator", DropdownMenuItemSeparator);
