// A scrolling column of rows supplied by its holder.
//
// A list can hold a hundred thousand rows, and the web engine styles, lays out and paints every
// element in the page, and runs the callbacks of every row element inserted or removed. So the
// list keeps its rows in order in an array and puts only those in and near the scrolled view into
// the page, as its children assigned to the slot; two empty blocks above and below them hold the
// place of the rest. A holder can even leave the rows to be made when first needed (most rows of
// a long list are never shown). Every row is assumed to be as tall as the rows shown (the record rows are),
// so the scroll bar, the scroll height and each row's place are those of the whole list. A
// scroll, a resize or a change of rows moves the shown stretch before the next frame is drawn,
// and a new set of rows leaves in the page the rows it shares with the old one.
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
  // Every row, in order; only `#shown` are in the page. null where `#make` is yet to make it.
  #rows = [];
  #make = null;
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

  // Rows appended after those the list holds.
  addLineItems(lineItems) {
    for (const item of lineItems) {
      this.#rows.push(item);
    }
    this.#showRowsInView();
  }

  // The list's rows become `lineItems`, in their order. A row that was shown and still is stays
  // in the page as it was (its focus, an open menu), so a new set of rows costs the page only
  // the rows that come into view.
  // With `fromStart` the list is scrolled back to its first row (a list of other rows than before).
  setLineItems(lineItems, { fromStart = false } = {}) {
    this.#replaceRows(Array.from(lineItems), null, fromStart);
  }

  // As setLineItems, for `count` rows of which each is asked of `makeLineItem(index)` when it is
  // first needed (shown, reached by a key, or asked for).
  setLineItemSource(count, makeLineItem, { fromStart = false } = {}) {
    // Filled, not holes: a long array with holes can be kept as a slow map by the engine.
    this.#replaceRows(new Array(count).fill(null), makeLineItem, fromStart);
  }

  clearAllLineItems() {
    this.#replaceRows([], null, false);
  }

  // Every row of the list in order, shown or not (rows not made yet are made).
  getAllLineItems() {
    for (let index = 0; index < this.#rows.length; index += 1) {
      this.#rowAt(index);
    }
    return this.#rows.slice();
  }

  get lineItemCount() {
    return this.#rows.length;
  }

  lineItemAt(index) {
    return index >= 0 && index < this.#rows.length ? this.#rowAt(index) : null;
  }

  // The place of a row in the list, -1 when the list does not hold it.
  indexOfLineItem(lineItem) {
    return lineItem !== null && lineItem !== undefined ? this.#rows.indexOf(lineItem) : -1;
  }

  // The rows that are in the page now: those in and near the view.
  getShownLineItems() {
    return this.#shown.slice();
  }

  // Moves the focus to a control of a row (its first by default), scrolled into view.
  focusLineItem(lineItem, part = 0) {
    if (this.indexOfLineItem(lineItem) < 0) {
      return;
    }
    this.revealLineItem(lineItem);
    const controls = controlsOf(lineItem);
    controls[Math.min(Math.max(part, 0), controls.length - 1)]?.focus();
  }

  // Scrolls the list just far enough for the row to be in view, and shows it at once (a row that
  // is not shown can take no focus).
  revealLineItem(lineItem) {
    const index = this.indexOfLineItem(lineItem);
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

  #replaceRows(rows, make, fromStart) {
    this.#rows = rows;
    this.#make = make;
    if (fromStart) {
      this.#container.scrollTop = 0;
    }
    this.#showRowsInView();
  }

  #rowAt(index) {
    let row = this.#rows[index];
    if (row === null && this.#make !== null) {
      row = this.#make(index);
      this.#rows[index] = row;
    }
    return row;
  }

  // The row of the list that holds `node` (a row's control, or something in it), and the place
  // of its control among the row's controls (-1 when it is not one of them).
  #rowOf(path) {
    // Every child of the list is one of its rows.
    const row = path.find((node) => node.parentNode === this);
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
    const index = this.indexOfLineItem(found.row);
    if (index >= 0) {
      this.focusLineItem(this.#rowAt(toRow(index, this.#rows.length, this.#rowsPerPage())), found.part);
    }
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
    const first = this.lineItemAt(0);
    if (row) {
      this.focusLineItem(row, part);
    } else if (first) {
      this.focusLineItem(first, 0);
    }
  }

  // One control of the list in the Tab order: the Tab stop's, or, while its row is not shown,
  // the list's box. A Tab stop whose row has left the list moves to the first row.
  #placeTabStop() {
    let { row, part } = this.#tabStop;
    const shown = row !== null && row.parentNode === this && row.slot === SLOT;
    if (!shown && row !== null && this.indexOfLineItem(row) < 0) {
      this.#tabStop = { row: null, part: 0 };
      row = null;
    }
    // Until a row of the list has had the focus, the stop is on whichever row is first now.
    if (row === null) {
      row = this.lineItemAt(0);
      part = 0;
    }
    const container = this.#container;
    let control = null;
    if (row !== null && row.parentNode === this && row.slot === SLOT) {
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
    const items = this.#rows;
    for (let round = 0; round < 2; round += 1) {
      const pitch = this.#rowPitch();
      const container = this.#container;
      const viewHeight = container.clientHeight || ASSUMED_VIEW_HEIGHT;
      const top = Math.max(0, Math.min(container.scrollTop, items.length * pitch - viewHeight));
      const first = Math.max(0, Math.floor(top / pitch) - OVERSCAN);
      const end = Math.min(items.length, Math.ceil((top + viewHeight) / pitch) + OVERSCAN);
      const shown = [];
      for (let index = first; index < end; index += 1) {
        shown.push(this.#rowAt(index));
      }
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

  // The children become `rows`, in order, moving as few as can be: a row that stays is neither
  // taken out nor put back (either would cost it the focus). The row that holds the focus stays
  // a child even when it scrolls out of view, assigned to no slot (so it has no box), so that
  // the keys still reach it.
  #show(rows) {
    const wanted = new Set(rows);
    const active = document.activeElement;
    for (const child of Array.from(this.children)) {
      if (wanted.has(child)) {
        continue;
      }
      if (active && child.contains(active) && this.indexOfLineItem(child) >= 0) {
        child.removeAttribute("slot");
      } else {
        child.remove();
      }
    }
    let next = this.firstElementChild;
    for (const row of rows) {
      while (next && !wanted.has(next)) {
        next = next.nextElementSibling;
      }
      if (next === row) {
        next = next.nextElementSibling;
      } else {
        this.insertBefore(row, next);
      }
      if (row.slot !== SLOT) {
        row.slot = SLOT;
      }
    }
    this.#shown = rows;
  }
}

customElements.define("vertical-list", VerticalList);
