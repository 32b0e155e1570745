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

const template = document.createElement("template");
template.innerHTML = `
<style>
  .vertical-list { height: 100%; }
  .list-container { height: 100%; width: 100%; overflow: auto; }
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

export default class VerticalList extends HTMLElement {
  #items = new WeakSet();
  #shown = [];
  #pitch = 0;
  #resizeObserver = null;

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
    this.#container.addEventListener("scroll", () => this.#showRowsInView(), { passive: true });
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
