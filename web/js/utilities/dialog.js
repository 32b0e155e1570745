// The page's modal dialogs (an element of class `modal`, open while it carries `is-active`)
// behave alike through this helper: opening moves the focus into the dialog, Tab and Shift+Tab
// stay inside it, Escape does what its Cancel button does, Enter in one of its fields does what
// its confirming button does, and closing gives the focus back to the control that opened it.
//
// A dialog's controls keep their own click handlers; the helper only decides which of them a key
// stands for: the first element of class `cancel-modal` and the element of class `submit-button`.
// A dialog whose confirming button destroys data opens on its Cancel button instead, so that an
// Enter or a Space pressed a moment too long after the opening click cancels.

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";
const NON_FIELD_INPUTS = new Set(["button", "submit", "reset", "image", "hidden", "file"]);

// The dialogs open now, the last opened on top: only that one answers keys.
const openDialogs = [];

// The element that holds the focus, looked for through open shadow roots.
export function deepActiveElement(root = document) {
  let active = root.activeElement ?? null;
  while (active?.shadowRoot?.activeElement) {
    active = active.shadowRoot.activeElement;
  }
  return active;
}

// The parent in the flattened tree: a shadow root leads to its host.
function composedParent(node) {
  if (node.assignedSlot) {
    return node.assignedSlot;
  }
  const parent = node.parentNode;
  if (parent?.nodeType === Node.DOCUMENT_FRAGMENT_NODE) {
    return parent.host ?? null;
  }
  return parent ?? null;
}

// Whether `node` lies inside `container` in the flattened tree (across shadow roots and slots).
export function containsDeep(container, node) {
  for (let current = node; current; current = composedParent(current)) {
    if (current === container) {
      return true;
    }
  }
  return false;
}

// Shown on screen: neither the element nor an ancestor is hidden. The engine's own answer where
// it has one; otherwise the page's ways of hiding (the attribute, its two classes, a style).
export function isShown(element) {
  if (typeof element.checkVisibility === "function" && element.getClientRects().length > 0) {
    return element.checkVisibility({ visibilityProperty: true });
  }
  for (let current = element; current && current.nodeType === Node.ELEMENT_NODE; current = composedParent(current)) {
    if (current.hidden || current.classList.contains("is-hidden") || current.classList.contains("hidden")) {
      return false;
    }
    const style = current.ownerDocument.defaultView.getComputedStyle(current);
    if (style.display === "none" || style.visibility === "hidden") {
      return false;
    }
  }
  return true;
}

function isTabbable(element) {
  if (!element.matches(FOCUSABLE) || element.disabled || element.tabIndex < 0) {
    return false;
  }
  if (element.tagName === "INPUT" && element.type === "hidden") {
    return false;
  }
  return isShown(element);
}

// The elements Tab walks through under `root`, in the order of the flattened tree: a shadow
// root's content stands in place of its host's children, a slot's assigned elements in place
// of the slot.
export function tabbableElements(root) {
  const found = [];
  const visit = (element) => {
    if (isTabbable(element)) {
      found.push(element);
    }
    let children;
    if (element.tagName === "SLOT") {
      const assigned = element.assignedElements({ flatten: true });
      children = assigned.length > 0 ? assigned : Array.from(element.children);
    } else {
      children = Array.from((element.shadowRoot ?? element).children);
    }
    children.forEach(visit);
  };
  Array.from(root.children).forEach(visit);
  return found;
}

function isField(element) {
  if (element.tagName === "INPUT") {
    return !NON_FIELD_INPUTS.has(element.type) && !element.readOnly;
  }
  return element.tagName === "SELECT" || element.tagName === "TEXTAREA";
}

// An input in which Enter stands for the confirming button.
function isEnterField(target) {
  return target?.nodeType === Node.ELEMENT_NODE && target.tagName === "INPUT" && !NON_FIELD_INPUTS.has(target.type);
}

function focus(element) {
  element?.focus();
  return element ?? null;
}

export class ModalDialog {
  #element;
  #opener = null;
  #restoreFocus = null;
  #destructive = false;
  #keyListener = (event) => this.#onKey(event);
  #documentKeyListener = (event) => this.#onDocumentKey(event);
  #focusListener = (event) => this.#onFocusIn(event);

  // `restoreFocus` is asked for the element to focus on closing when the opener is gone or
  // hidden by then (a row rebuilt by a list reload, say). `destructive`: the confirming button
  // destroys data, and the dialog opens on its Cancel button.
  constructor(element, { restoreFocus = null, destructive = false } = {}) {
    this.#element = element;
    this.#restoreFocus = restoreFocus;
    this.#destructive = destructive;
    element.addEventListener("keydown", this.#keyListener);
    // "Cancel" and the cross only close the dialog; their owners may add more.
    for (const closer of element.querySelectorAll(".cancel-modal")) {
      closer.addEventListener("click", (event) => {
        event.preventDefault();
        this.close();
      });
    }
  }

  get element() {
    return this.#element;
  }

  get isOpen() {
    return this.#element.classList.contains("is-active");
  }

  get confirmButton() {
    return this.#element.querySelector(".submit-button");
  }

  get cancelButton() {
    return this.#element.querySelector(".cancel-modal");
  }

  // The labelled Cancel button, not the cross in the title bar.
  get #safeButton() {
    const closers = Array.from(this.#element.querySelectorAll(".cancel-modal"));
    return closers.find((closer) => !closer.classList.contains("delete")) ?? closers[0] ?? null;
  }

  // Opens the dialog and puts the focus on its first field, else on its confirming button (on
  // its Cancel button for a destructive dialog).
  // `opener` is the control the focus goes back to; by default the one holding it now.
  open(opener = deepActiveElement()) {
    this.#opener = opener && opener !== document.body ? opener : null;
    this.#element.classList.add("is-active");
    const index = openDialogs.indexOf(this);
    if (index >= 0) {
      openDialogs.splice(index, 1);
    }
    openDialogs.push(this);
    document.addEventListener("keydown", this.#documentKeyListener, true);
    document.addEventListener("focusin", this.#focusListener);
    this.focusInitial();
  }

  focusInitial() {
    const tabbable = tabbableElements(this.#element);
    const safe = this.#destructive ? this.#safeButton : null;
    if (safe && tabbable.includes(safe)) {
      return focus(safe);
    }
    const first = tabbable.find(isField);
    const confirm = this.confirmButton;
    return focus(first ?? (confirm && isTabbable(confirm) ? confirm : tabbable[0]));
  }

  // Every dialog of the page that is open, closed at once: the end of a session leaves none, and
  // the focus goes to the view shown next, not back into the view the dialogs were in.
  static closeAll() {
    for (const dialog of [...openDialogs].reverse()) {
      dialog.close({ restoreFocus: false });
    }
  }

  // Closes the dialog and gives the focus back to its opener (unless `restoreFocus` is false).
  close({ restoreFocus = true } = {}) {
    const wasOpen = this.isOpen;
    this.#element.classList.remove("is-active");
    this.#forget();
    const opener = this.#opener;
    this.#opener = null;
    if (!wasOpen || !restoreFocus) {
      return;
    }
    if (opener?.isConnected && isShown(opener) && !opener.disabled) {
      opener.focus();
      if (containsDeep(opener, deepActiveElement()) || deepActiveElement() === opener) {
        return;
      }
    }
    focus(this.#restoreFocus?.() ?? null);
  }

  // What Escape does: the dialog's own Cancel (or cross), else a plain close.
  cancel() {
    const cancel = this.cancelButton;
    if (cancel) {
      cancel.click();
    } else {
      this.close();
    }
  }

  // What Enter does: the confirming button, when it is there and enabled.
  confirm() {
    const confirm = this.confirmButton;
    if (!confirm || confirm.disabled || !isShown(confirm)) {
      return false;
    }
    confirm.click();
    return true;
  }

  #forget() {
    const index = openDialogs.indexOf(this);
    if (index >= 0) {
      openDialogs.splice(index, 1);
    }
    document.removeEventListener("keydown", this.#documentKeyListener, true);
    document.removeEventListener("focusin", this.#focusListener);
  }

  #isTop() {
    if (!this.isOpen || !this.#element.isConnected) {
      // Closed behind the helper's back, or gone with its markup.
      this.#forget();
      return false;
    }
    return openDialogs.at(-1) === this;
  }

  #onKey(event) {
    if (!this.#isTop()) {
      return;
    }
    switch (event.key) {
      case "Tab":
        this.#cycle(event);
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        this.cancel();
        break;
      case "Enter": {
        // A field that answered the key itself (one with an Enter of its own) keeps it; buttons,
        // links, lists and text areas keep their own meaning of Enter.
        const target = event.composedPath()[0];
        if (event.defaultPrevented || event.isComposing || !isEnterField(target)) {
          return;
        }
        event.preventDefault();
        event.stopPropagation();
        this.confirm();
        break;
      }
      default:
        break;
    }
  }

  // Tab from the last control goes to the first, Shift+Tab from the first to the last.
  #cycle(event) {
    const tabbable = tabbableElements(this.#element);
    if (tabbable.length === 0) {
      event.preventDefault();
      return;
    }
    const active = deepActiveElement();
    const index = tabbable.indexOf(active);
    if (event.shiftKey && index <= 0) {
      event.preventDefault();
      focus(tabbable.at(-1));
    } else if (!event.shiftKey && (index === -1 || index === tabbable.length - 1)) {
      event.preventDefault();
      focus(tabbable[0]);
    }
  }

  // Keys pressed while the focus is nowhere in particular (the page's body after a click on
  // the dialog's backdrop) still belong to the dialog.
  #onDocumentKey(event) {
    if (!this.#isTop() || containsDeep(this.#element, event.composedPath()[0])) {
      return;
    }
    if (event.key === "Tab" || event.key === "Escape") {
      this.#onKey(event);
    }
  }

  // The focus may not wander behind an open dialog.
  #onFocusIn(event) {
    if (!this.#isTop()) {
      return;
    }
    const target = event.composedPath()[0];
    if (target?.nodeType === Node.ELEMENT_NODE && !containsDeep(this.#element, target)) {
      this.focusInitial();
    }
  }
}
