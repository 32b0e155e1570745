import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "./support/dom.mjs";

const dom = installDom();
await import("../../web/js/components/toolbar.js");
await import("../../web/js/components/dropdown-menu.js");
await import("../../web/js/components/vertical-list.js");
await import("../../web/js/components/multi-select-list.js");

const MARKUP_TEXT = `<img src=x onerror="window.hacked=1"> & <b>bold</b>`;

function mount(html) {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  document.body.replaceChildren(holder);
  return holder;
}

// Every event of the given types that reaches the holder, as [type, detail].
function record(target, types) {
  const seen = [];
  for (const type of types) {
    target.addEventListener(type, (event) => seen.push([type, event.detail]));
  }
  return seen;
}

function press(key) {
  document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
}

beforeEach(() => document.body.replaceChildren());

describe("tool-bar", () => {
  test("a click reports the tool's action, or \"unspecified\", with the tool", () => {
    const holder = mount(`<tool-bar>
      <img slot="tool" action="records.create">
      <button slot="tool">no action</button>
    </tool-bar>`);
    const seen = record(holder, ["toolbar.tool.activated"]);
    const [create, bare] = holder.querySelectorAll("[slot=tool]");
    create.click();
    bare.click();
    assert.deepEqual(
      seen.map(([, detail]) => [detail.action, detail.target]),
      [["records.create", create], ["unspecified", bare]],
    );
  });

  test("tools added after connection get no handler", () => {
    const holder = mount(`<tool-bar></tool-bar>`);
    const seen = record(holder, ["toolbar.tool.activated"]);
    const late = document.createElement("img");
    late.slot = "tool";
    holder.firstElementChild.append(late);
    late.click();
    assert.deepEqual(seen, []);
  });

  const layouts = [
    { attributes: `alignment="Vertical"`, tools: "align-vertical", bordered: false },
    { attributes: `alignment="HORIZONTAL" border="true"`, tools: "align-horizontal", bordered: true },
    { attributes: `alignment="diagonal" border="yes"`, tools: "align-horizontal", bordered: false },
    { attributes: ``, tools: "align-horizontal", bordered: false },
  ];
  for (const { attributes, tools, bordered } of layouts) {
    test(`<tool-bar ${attributes}> lays out with ${tools}${bordered ? " and a border" : ""}`, () => {
      const toolbar = mount(`<tool-bar ${attributes}></tool-bar>`).firstElementChild;
      const box = toolbar.shadowRoot.querySelector(".tools");
      assert.deepEqual([...box.classList].filter((name) => name.startsWith("align-")), [tools]);
      assert.equal(toolbar.shadowRoot.querySelector(".toolbar").classList.contains("bordered"), bordered);
    });
  }
});

describe("dropdown-menu", () => {
  function mountMenu(attributes = "") {
    const holder = mount(`<dropdown-menu ${attributes}>
      <dropdown-menu-item slot="menuitem" label="Export" event="records.export" data-record-id="7"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Exit" event="application.exit"></dropdown-menu-item>
    </dropdown-menu>`);
    const menu = holder.firstElementChild;
    const seen = record(holder, ["menu.item.selected", "menu.opened", "menu.closed"]);
    const isOpen = () => !menu.shadowRoot.querySelector(".menu-content").classList.contains("hidden");
    const trigger = menu.shadowRoot.querySelector(".menu-trigger");
    return { menu, seen, isOpen, trigger, items: [...menu.children] };
  }

  test("the trigger toggles the box and reports each change", () => {
    const { menu, seen, isOpen, trigger } = mountMenu();
    assert.equal(isOpen(), false);
    trigger.click();
    assert.equal(isOpen(), true);
    trigger.click();
    assert.equal(isOpen(), false);
    assert.deepEqual(seen, [["menu.opened", { node: menu }], ["menu.closed", { node: menu }]]);
  });

  const choices = [
    { name: "an item", index: 0, type: "records.export", data: { recordId: "7" } },
    { name: "a separator", index: 1, type: null, data: {} },
  ];
  for (const { name, index, type, data } of choices) {
    test(`choosing ${name} closes the box and reaches the holder once`, () => {
      const { menu, seen, isOpen, items } = mountMenu();
      menu.open();
      seen.length = 0;
      items[index].click();
      assert.equal(isOpen(), false);
      // The menu closes while the choice bubbles through it, so the holder hears that first.
      assert.deepEqual(seen, [
        ["menu.closed", { node: menu }],
        ["menu.item.selected", { node: items[index], type, ...data }],
      ]);
    });
  }

  test("open on a shown menu and close on a hidden one do nothing", () => {
    const { menu, seen, isOpen } = mountMenu();
    menu.close();
    assert.deepEqual(seen, []);
    menu.open();
    menu.open();
    assert.equal(isOpen(), true);
    assert.deepEqual(seen.map(([type]) => type), ["menu.opened"]);
  });

  const escapes = [
    { attributes: `escapeCloses="true"`, closes: true },
    { attributes: `escapecloses="ON"`, closes: true },
    { attributes: `escapeCloses="false"`, closes: false },
    { attributes: ``, closes: false },
  ];
  for (const { attributes, closes } of escapes) {
    test(`Escape ${closes ? "closes" : "leaves open"} <dropdown-menu ${attributes}>`, () => {
      const { menu, seen, isOpen } = mountMenu(attributes);
      press("Escape");
      assert.deepEqual(seen, [], "nothing happens while the box is hidden");
      menu.open();
      press("Enter");
      assert.equal(isOpen(), true);
      press("Escape");
      assert.equal(isOpen(), !closes);
      assert.deepEqual(seen.map(([type]) => type), closes ? ["menu.opened", "menu.closed"] : ["menu.opened"]);
    });
  }

  test("a removed menu stops listening for Escape", () => {
    const { menu, seen } = mountMenu(`escapeCloses="true"`);
    menu.open();
    seen.length = 0;
    menu.remove();
    press("Escape");
    assert.deepEqual(seen, []);
  });

  // The keyboard: a menu of three items around a separator, the last one hidden.
  function mountKeyMenu() {
    const holder = mount(`<dropdown-menu>
      <dropdown-menu-item slot="menuitem" label="Copy" event="copy"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Edit" event="edit"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Delete" event="delete"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Launch" event="launch" hidden></dropdown-menu-item>
    </dropdown-menu>`);
    const menu = holder.firstElementChild;
    const seen = record(holder, ["menu.item.selected", "menu.opened", "menu.closed"]);
    const trigger = menu.shadowRoot.querySelector(".menu-trigger");
    const focused = () => {
      const active = document.activeElement;
      if (active === menu) return menu.shadowRoot.activeElement === trigger ? "trigger" : "?";
      return active?.getAttribute?.("label") ?? null;
    };
    // A key pressed on whatever holds the focus.
    const key = (name) => {
      const target = document.activeElement === menu ? trigger : document.activeElement;
      const event = new KeyboardEvent("keydown", { key: name, bubbles: true, composed: true, cancelable: true });
      target.dispatchEvent(event);
      return event;
    };
    return { menu, seen, trigger, focused, key };
  }

  test("the trigger and nothing else of a closed menu is in the Tab order", () => {
    const { menu, trigger } = mountKeyMenu();
    assert.equal(trigger.tabIndex, 0);
    assert.equal(trigger.getAttribute("role"), "button");
    assert.deepEqual([...menu.children].map((item) => item.tabIndex), [-1, -1, -1, -1, -1]);
    assert.deepEqual([...menu.children].map((item) => item.getAttribute("role")), ["menuitem", "separator", "menuitem", "menuitem", "menuitem"]);
  });

  // Keys pressed in turn from the focused trigger: where the focus is after each, whether the box
  // is open at the end, and what was chosen.
  const keyRoads = [
    { keys: ["Enter"], focus: ["Copy"], open: true, chosen: [] },
    { keys: [" "], focus: ["Copy"], open: true, chosen: [] },
    { keys: ["ArrowDown"], focus: ["Copy"], open: true, chosen: [] },
    { keys: ["ArrowUp"], focus: ["Delete"], open: true, chosen: [] },
    // The separator and the hidden entry are passed over; the ends wrap round.
    { keys: ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown"], focus: ["Copy", "Edit", "Delete", "Copy"], open: true, chosen: [] },
    { keys: ["Enter", "ArrowUp", "ArrowUp"], focus: ["Copy", "Delete", "Edit"], open: true, chosen: [] },
    { keys: ["Enter", "End", "Home"], focus: ["Copy", "Delete", "Copy"], open: true, chosen: [] },
    { keys: ["Enter", "ArrowDown", "Enter"], focus: ["Copy", "Edit", "trigger"], open: false, chosen: ["edit"] },
    { keys: ["ArrowDown", " "], focus: ["Copy", "trigger"], open: false, chosen: ["copy"] },
    { keys: ["Enter", "Escape"], focus: ["Copy", "trigger"], open: false, chosen: [] },
    { keys: ["Enter", "Tab"], focus: ["Copy", "trigger"], open: false, chosen: [] },
  ];
  for (const { keys, focus, open, chosen } of keyRoads) {
    test(`keys ${keys.map((name) => JSON.stringify(name)).join(", ")} on the trigger: focus ${focus.join(" > ")}`, () => {
      const { menu, seen, trigger, focused, key } = mountKeyMenu();
      trigger.focus();
      const visited = keys.map((name) => {
        key(name);
        return focused();
      });
      assert.deepEqual(visited, focus);
      assert.equal(menu.isOpen, open);
      assert.deepEqual(seen.filter(([type]) => type === "menu.item.selected").map(([, detail]) => detail.type), chosen);
      assert.equal(trigger.getAttribute("aria-expanded"), String(open));
    });
  }

  test("Escape in the box closes it without the document-wide Escape of the holder", () => {
    const { menu, seen, trigger, key } = mountKeyMenu();
    const heard = [];
    const listener = (event) => heard.push(event.key);
    document.addEventListener("keydown", listener);
    trigger.focus();
    key("Enter");
    key("Escape");
    document.removeEventListener("keydown", listener);
    assert.equal(menu.isOpen, false);
    assert.deepEqual(heard, ["Enter"]);
    assert.deepEqual(seen.map(([type]) => type), ["menu.opened", "menu.closed"]);
  });

  test("a mouse click on the trigger opens the box without moving the focus into it", () => {
    const { menu, trigger, focused } = mountKeyMenu();
    trigger.focus();
    trigger.click();
    assert.equal(menu.isOpen, true);
    assert.equal(focused(), "trigger");
  });

  test("an item label holding markup is shown as typed", () => {
    const item = document.createElement("dropdown-menu-item");
    item.setAttribute("label", MARKUP_TEXT);
    document.body.append(item);
    const label = item.shadowRoot.querySelector(".menu-item-label");
    assert.equal(label.textContent, MARKUP_TEXT);
    assert.equal(label.children.length, 0);
  });
});

describe("vertical-list", () => {
  test("rows added one by one or together come back in order, and clearing empties it", () => {
    const list = mount(`<vertical-list></vertical-list>`).firstElementChild;
    const rows = ["a", "b", "c", "d"].map((text) => Object.assign(document.createElement("div"), { textContent: text }));
    list.addLineItem(rows[0]);
    list.addLineItems(rows.slice(1));
    assert.deepEqual(list.getAllLineItems(), rows);
    assert.ok(rows.every((row) => row.slot === "lineitem"));
    list.clearAllLineItems();
    assert.deepEqual(list.getAllLineItems(), []);
    assert.equal(list.childNodes.length, 0);
  });

  // jsdom lays nothing out: the list's view and scroll position are set by hand, rows are 48 px
  // apart as the list assumes until it can measure them.
  function longList(count) {
    const list = mount(`<vertical-list></vertical-list>`).firstElementChild;
    const container = list.shadowRoot.querySelector(".list-container");
    let scrollTop = 0;
    Object.defineProperty(container, "clientHeight", { configurable: true, get: () => 480 });
    Object.defineProperty(container, "scrollTop", { configurable: true, get: () => scrollTop, set: (value) => { scrollTop = value; } });
    const rows = Array.from({ length: count }, (_, index) => Object.assign(document.createElement("div"), { textContent: `row ${index}` }));
    list.addLineItems(rows);
    const scrollTo = (top) => {
      scrollTop = top;
      container.dispatchEvent(new Event("scroll"));
    };
    const spacers = () => ["before", "after"].map((edge) => list.shadowRoot.querySelector(`.rows-${edge}`).style.height);
    const slotted = () => list.shadowRoot.querySelector("slot").assignedNodes();
    return { list, rows, container, scrollTo, spacers, slotted, scrollTop: () => scrollTop };
  }

  test("a long list keeps every row as a line item but puts only those in and near the view in the page", () => {
    const { list, rows, scrollTo, spacers, slotted } = longList(1000);
    assert.deepEqual(list.getAllLineItems(), rows);
    // 480 px hold 10 rows; 8 more below the view.
    assert.deepEqual(Array.from(list.children), rows.slice(0, 18));
    assert.deepEqual(slotted(), rows.slice(0, 18));
    assert.deepEqual(list.getShownLineItems(), rows.slice(0, 18));
    assert.ok(rows.slice(18).every((row) => !row.isConnected));
    assert.deepEqual(spacers(), ["0px", `${982 * 48}px`]);

    const cases = [
      // scrolled to, first and end of the rows in the slot
      [500 * 48, 492, 518],
      [500 * 48 + 20, 492, 519],
      [999 * 48, 982, 1000], // past the end: as far as the list goes
      [0, 0, 18],
    ];
    for (const [top, first, end] of cases) {
      scrollTo(top);
      assert.deepEqual(slotted(), rows.slice(first, end), `scrolled to ${top}`);
      assert.deepEqual(Array.from(list.children), rows.slice(first, end), `scrolled to ${top}`);
      assert.deepEqual(spacers(), [`${first * 48}px`, `${(1000 - end) * 48}px`], `scrolled to ${top}`);
      assert.equal(rows.filter((row) => row.isConnected).length, end - first);
    }
  });

  test("a row out of view is revealed on demand, and a new batch starts from the rows' order", () => {
    const { list, rows, slotted, scrollTop } = longList(300);
    list.revealLineItem(rows[250]);
    assert.equal(scrollTop(), 251 * 48 - 480);
    assert.ok(slotted().includes(rows[250]));
    list.revealLineItem(rows[3]);
    assert.equal(scrollTop(), 3 * 48);
    assert.ok(slotted().includes(rows[3]));

    list.clearAllLineItems();
    assert.deepEqual(slotted(), []);
    const fresh = rows.slice(0, 5).reverse();
    list.addLineItems(fresh);
    assert.deepEqual(list.getAllLineItems(), fresh);
    assert.deepEqual(slotted(), fresh);
  });

  test("rows left to be made when first needed: only those shown, reached or asked for are made", () => {
    const { list, scrollTo, slotted } = longList(0);
    const made = new Map();
    const make = (index) => {
      const row = Object.assign(document.createElement("div"), { textContent: `row ${index}`, tabIndex: -1 });
      made.set(index, row);
      return row;
    };
    list.setLineItemSource(1000, make);
    assert.equal(list.lineItemCount, 1000);
    assert.deepEqual([...made.keys()], Array.from({ length: 18 }, (_, index) => index));
    assert.deepEqual(slotted(), [...made.values()]);
    scrollTo(500 * 48);
    assert.deepEqual([...made.keys()].filter((index) => index >= 18), Array.from({ length: 26 }, (_, index) => 492 + index));
    assert.equal(list.lineItemAt(900).textContent, "row 900");
    assert.equal(list.indexOfLineItem(made.get(900)), 900);
    assert.equal(list.indexOfLineItem(document.createElement("div")), -1);
    // The keys make the row they go to, not those they pass.
    list.focusLineItem(made.get(500));
    const before = made.size;
    made.get(500).dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true, cancelable: true }));
    assert.equal(document.activeElement, made.get(999));
    assert.ok(made.size - before < 30, `${made.size - before} rows made`);
    assert.equal(list.getAllLineItems().length, 1000);
    assert.equal(made.size, 1000);
  });

  test("a new set of rows leaves the rows it shares with the old one in the page, and the focused row in the list", () => {
    const { list, rows, scrollTo, slotted } = longList(1000);
    rows.forEach((row) => {
      row.tabIndex = -1;
    });
    rows[5].focus();
    const removed = [];
    const observer = new window.MutationObserver((records) => records.forEach((record) => removed.push(...record.removedNodes)));
    observer.observe(list, { childList: true });
    const cases = [
      // the rows, and those expected in the page
      { set: rows.filter((_row, index) => index % 2 === 1), shown: (set) => set.slice(0, 18) },
      { set: rows.slice(0, 500), shown: (set) => set.slice(0, 18) },
      { set: [rows[999], ...rows.slice(0, 40)], shown: (set) => set.slice(0, 18) },
    ];
    for (const { set, shown } of cases) {
      removed.length = 0;
      const before = new Set(list.children);
      list.setLineItems(set);
      observer.takeRecords().forEach((record) => removed.push(...record.removedNodes));
      assert.deepEqual(list.getAllLineItems(), set);
      assert.deepEqual(slotted(), shown(set));
      // Nothing that stays shown was taken out of the page.
      assert.deepEqual(removed.filter((row) => shown(set).includes(row) && before.has(row)), []);
    }
    assert.equal(document.activeElement, rows[5]);
    // Scrolled away, the focused row stays a child without a slot (no box, the keys still reach
    // it); once it is not focused, it leaves.
    scrollTo(300 * 48);
    assert.equal(rows[5].parentNode, list);
    assert.ok(!rows[5].hasAttribute("slot"));
    assert.ok(!slotted().includes(rows[5]));
    rows[5].blur();
    scrollTo(301 * 48);
    assert.ok(!rows[5].isConnected);
    observer.disconnect();
  });
});

describe("multi-select-list", () => {
  function mountList(entries) {
    const list = mount(`<multi-select-list></multi-select-list>`).firstElementChild;
    list.setListEntries(entries);
    return list;
  }

  function items(list) {
    return [...list.shadowRoot.querySelectorAll("multi-select-list-item")];
  }

  function setChecked(item, checked) {
    const box = item.shadowRoot.querySelector(".entry-checkbox");
    box.checked = checked;
    box.dispatchEvent(new Event("change", { bubbles: true }));
  }

  test("selected entries follow the order of checking; unchecking removes the value", () => {
    const list = mountList(["a", "b", "c"]);
    const [a, b, c] = items(list);
    setChecked(c, true);
    setChecked(a, true);
    setChecked(b, true);
    assert.deepEqual(list.getSelectedEntries(), ["c", "a", "b"]);
    setChecked(a, false);
    assert.deepEqual(list.getSelectedEntries(), ["c", "b"]);
  });

  test("checking a, then b, then unchecking a leaves b; setting the same texts again clears it", () => {
    const list = mountList(["a", "b"]);
    const [a, b] = items(list);
    setChecked(a, true);
    setChecked(b, true);
    setChecked(a, false);
    assert.deepEqual(list.getSelectedEntries(), ["b"]);
    list.setListEntries(["a", "b"]);
    assert.deepEqual(list.getSelectedEntries(), []);
    assert.equal(items(list).length, 2, "the old items are replaced, not kept beside the new ones");
    assert.ok(items(list).every((item) => !item.shadowRoot.querySelector(".entry-checkbox").checked));
  });

  test("items report their value as they are checked and unchecked", () => {
    const list = mountList(["work"]);
    const seen = record(document.body, ["list.item.selected", "list.item.deselected"]);
    const [work] = items(list);
    setChecked(work, true);
    setChecked(work, false);
    assert.deepEqual(seen, [["list.item.selected", { value: "work" }], ["list.item.deselected", { value: "work" }]]);
  });

  test("labels holding markup are shown as typed", () => {
    const list = mountList([MARKUP_TEXT]);
    const [item] = items(list);
    const label = item.shadowRoot.querySelector(".entry-label");
    assert.equal(label.textContent, MARKUP_TEXT);
    assert.equal(label.children.length, 0);
    assert.deepEqual([item.label, item.value], [MARKUP_TEXT, MARKUP_TEXT]);
    assert.deepEqual(list.listEntries, [MARKUP_TEXT]);
  });
});

process.on("exit", () => dom.window.close());
