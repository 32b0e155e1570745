// A scrolling column of rows supplied by its holder.
//
// A list can hold ten thousand rows, and the web engine lays out, styles and paints every row it
// shows, most of them far out of view. So the list keeps all its rows as its children, in order,
// but shows only those in and near the scrolled view: those rows are assigned to the slot, the
// others to no slot at all (the engine then makes no box for them), and two empty blocks above and
// below the shown rows hold the place of the rest. Every row is assumed to be as tall as the rows
// shown (the record rows are), so the scroll bar, the scroll height and each row's place are those
// of the whole list. A scroll, a resize or a change of rows moves the shown stretch before the
// next frame is drawn.
//
// By keyboard the list is one Tab stop, however long it is: only one control of one row takes
// part in the Tab order (the one last focused; the first row's first control at first), and the
// keys move the focus inside the list: Up and Down to the row above and below, Home and End to
// the first and last row, Page Up and Page Down by a view's height of rows, Left and Right
// between the controls of a row. A row names its controls in `listControls` (in reading order;
// without it the row itself is the one control). Every row reached is scrolled into view first,
// since a row out of view is not in the page and can take no focus.

const template = document.createElement("template");
template.innerHTML = `
<style>
  .vertical-list { height: 100%; }
  .list-container { height: 100%; width: 100%; overflow: auto; }
  .list-container:focus { outline: none; }
</style>
<div class="vertical-list"><div class="list-container"><div class="rows-before"></div><slot name="lineitem"></slot><div class="rows-after"></div></div></div>
`;

const SLOT = "lineitem";
// Rows shown beyond each edge of the view, so that the row next to a shown one (the next one for
// the arrow keys, the one a short scroll brings) is always there to take the focus.
const OVERSCAN = 8;
// Until a row has been laid out (a hidden list, or no rows yet): its height with margins, and the
// view's height.
const ASSUMED_ROW_PITCH = 48;
const ASSUMED_VIEW_HEIGHT = 1200;

// The keys the list takes from its rows' controls: where each moves the focus, from the row at
// `index` of `count`, `page` rows to a view.
const ROW_KEYS = {
  ArrowDown: (index, count) => Math.min(index + 1, count - 1),
  ArrowUp: (index) => Math.max(index - 1, 0),
  Home: () => 0,
  End: (_index, count) => count - 1,
  PageDown: (index, count, page) => Math.min(index + page, count - 1),
  PageUp: (index, _count, page) => Math.max(index - page, 0),
};
const PART_KEYS = { ArrowRight: 1, ArrowLeft: -1 };

function controlsOf(row) {
  const controls = row.listControls;
  return Array.isArray(controls) && controls.length > 0 ? controls : [row];
}

export default class VerticalList extends HTMLElement {
  #items = new WeakSet();
  #shown = [];
  #pitch = 0;
  #resizeObserver = null;
  // The list's one Tab stop: a row and the place of its control among the row's controls.
  #tabStop = { row: null, part: 0 };
  // The control that carries the Tab stop now (tabindex 0); every other row control has -1.
  #tabStopControl = null;
  // A press of the pointer is under way: a focus it gives the list's box stays there.
  #pointerDown = false;

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
    const container = this.#container;
    container.addEventListener("scroll", () => this.#showRowsInView(), { passive: true });
    // Capture: a control of a row (a menu's button, say) must not act on an arrow key first.
    this.addEventListener("keydown", (event) => this.#onKey(event), { capture: true });
    this.addEventListener("focusin", (event) => this.#onFocusIn(event));
    container.addEventListener("keydown", (event) => this.#onBoxKey(event));
    container.addEventListener("focus", () => this.#onBoxFocus());
    container.addEventListener("mousedown", () => {
      this.#pointerDown = true;
      setTimeout(() => {
        this.#pointerDown = false;
      }, 0);
    }, { capture: true });
  }

  connectedCallback() {
    if (this.#resizeObserver === null && typeof ResizeObserver === "function") {
      this.#resizeObserver = new ResizeObserver(() => this.#showRowsInView());
      this.#resizeObserver.observe(this.#container);
    }
    this.#showRowsInView();
  }

  disconnectedCallback() {
    this.#resizeObserver?.disconnect();
    this.#resizeObserver = null;
  }

  addLineItem(lineItem) {
    this.addLineItems([lineItem]);
  }

  // One insertion for the whole batch, so a long list is inserted once.
  addLineItems(lineItems) {
    const items = Array.from(lineItems);
    for (const item of items) {
      this.#items.add(item);
      item.removeAttribute("slot");
    }
    this.append(...items);
    this.#showRowsInView();
  }

  clearAllLineItems() {
    this.replaceChildren();
    this.#shown = [];
    this.#showRowsInView();
  }

  // Every row of the list in document order, shown or not.
  getAllLineItems() {
    return Array.from(this.children).filter((child) => this.#items.has(child));
  }

  // The rows that are in the page's layout now: those in and near the view.
  getShownLineItems() {
    return this.#shown.filter((item) => item.parentNode === this);
  }

  // Moves the focus to a control of a row (its first by default), scrolled into view.
  focusLineItem(lineItem, part = 0) {
    if (!this.#items.has(lineItem) || lineItem.parentNode !== this) {
      return;
    }
    this.revealLineItem(lineItem);
    const controls = controlsOf(lineItem);
    controls[Math.min(Math.max(part, 0), controls.length - 1)]?.focus();
  }

  // Scrolls the list just far enough for the row to be in view, and shows it at once (a row that
  // is not shown can take no focus).
  revealLineItem(lineItem) {
    const index = this.getAllLineItems().indexOf(lineItem);
    if (index < 0) {
      return;
    }
    const container = this.#container;
    const pitch = this.#rowPitch();
    const top = index * pitch;
    const viewHeight = container.clientHeight || ASSUMED_VIEW_HEIGHT;
    if (top < container.scrollTop) {
      container.scrollTop = top;
    } else if (top + pitch > container.scrollTop + viewHeight) {
      container.scrollTop = top + pitch - viewHeight;
    }
    this.#showRowsInView();
  }

  get #container() {
    return this.shadowRoot.querySelector(".list-container");
  }

  // The row of the list that holds `node` (a row's control, or something in it), and the place
  // of its control among the row's controls (-1 when it is not one of them).
  #rowOf(path) {
    const row = path.find((node) => node.parentNode === this && this.#items.has(node));
    if (!row) {
      return null;
    }
    return { row, part: controlsOf(row).findIndex((control) => path.includes(control)) };
  }

  #onKey(event) {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) {
      return;
    }
    const toRow = ROW_KEYS[event.key];
    const step = PART_KEYS[event.key];
    if (!toRow && !step) {
      return;
    }
    const path = event.composedPath();
    const target = path[0];
    // A control whose own box is open (a row's menu) keeps its keys.
    if (target?.getAttribute?.("aria-expanded") === "true") {
      return;
    }
    const found = this.#rowOf(path);
    if (!found || found.part < 0) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (step) {
      this.focusLineItem(found.row, found.part + step);
      return;
    }
    const rows = this.getAllLineItems();
    const index = rows.indexOf(found.row);
    this.focusLineItem(rows[toRow(index, rows.length, this.#rowsPerPage())], found.part);
  }

  #rowsPerPage() {
    const viewHeight = this.#container.clientHeight || ASSUMED_VIEW_HEIGHT;
    return Math.max(1, Math.floor(viewHeight / this.#rowPitch()));
  }

  #onFocusIn(event) {
    const found = this.#rowOf(event.composedPath());
    if (found && found.part >= 0) {
      this.#tabStop = found;
      this.#placeTabStop();
    }
  }

  // The box itself is in the Tab order only while the Tab stop's row is out of view: reached by
  // Tab or Shift+Tab, it hands the focus on to that row.
  #onBoxFocus() {
    if (this.#pointerDown) {
      return;
    }
    this.#focusTabStop();
  }

  #onBoxKey(event) {
    if (event.composedPath()[0] === this.#container && (ROW_KEYS[event.key] || PART_KEYS[event.key])) {
      event.preventDefault();
      this.#focusTabStop();
    }
  }

  #focusTabStop() {
    this.#placeTabStop();
    const { row, part } = this.#tabStop;
    if (row) {
      this.focusLineItem(row, part);
    }
  }

  // One control of the list in the Tab order: the Tab stop's, or, while its row is not shown,
  // the list's box. A Tab stop whose row has left the list moves to the first row.
  #placeTabStop() {
    let { row, part } = this.#tabStop;
    if (!row || row.parentNode !== this || !this.#items.has(row)) {
      row = this.getAllLineItems()[0] ?? null;
      part = 0;
      this.#tabStop = { row, part };
    }
    const container = this.#container;
    const shown = row !== null && row.slot === SLOT;
    let control = null;
    if (shown) {
      const controls = controlsOf(row);
      control = controls[Math.min(part, controls.length - 1)];
    }
    if (this.#tabStopControl && this.#tabStopControl !== control) {
      this.#tabStopControl.tabIndex = -1;
    }
    this.#tabStopControl = control;
    if (control) {
      control.tabIndex = 0;
      container.removeAttribute("tabindex");
    } else if (row) {
      container.tabIndex = 0;
    } else {
      container.removeAttribute("tabindex");
    }
  }

  #rowPitch() {
    return this.#pitch || ASSUMED_ROW_PITCH;
  }

  // The distance from one shown row to the next, margins included, measured on the shown rows.
  #measurePitch(shown) {
    if (shown.length < 2) {
      return 0;
    }
    const first = shown[0].getBoundingClientRect();
    const last = shown[shown.length - 1].getBoundingClientRect();
    return (last.top - first.top) / (shown.length - 1);
  }

  #showRowsInView() {
    const items = this.getAllLineItems();
    for (let round = 0; round < 2; round += 1) {
      const pitch = this.#rowPitch();
      const container = this.#container;
      const viewHeight = container.clientHeight || ASSUMED_VIEW_HEIGHT;
      const top = Math.max(0, Math.min(container.scrollTop, items.length * pitch - viewHeight));
      const first = Math.max(0, Math.floor(top / pitch) - OVERSCAN);
      const end = Math.min(items.length, Math.ceil((top + viewHeight) / pitch) + OVERSCAN);
      const shown = items.slice(first, end);
      this.#show(shown);
      this.#placeTabStop();
      this.shadowRoot.querySelector(".rows-before").style.height = `${first * pitch}px`;
      this.shadowRoot.querySelector(".rows-after").style.height = `${(items.length - end) * pitch}px`;
      // The first rows ever shown tell the real pitch; the stretch is then placed again with it.
      const measured = this.#measurePitch(shown);
      if (measured <= 0 || Math.abs(measured - pitch) < 0.5) {
        return;
      }
      this.#pitch = measured;
    }
  }

  #show(rows) {
    const wanted = new Set(rows);
    for (const row of this.#shown) {
      if (!wanted.has(row)) {
        row.removeAttribute("slot");
      }
    }
    for (const row of rows) {
      if (row.slot !== SLOT) {
        row.slot = SLOT;
      }
    }
    this.#shown = rows;
  }
}

customElements.define("vertical-list", VerticalList);
