// One row of the record list: the record's name and a menu of what can be done with it. The
// row holds only the list entry's id, name, tags and whether it has a site address; the record
// itself stays encrypted until an action asks for it.
//
// A list can hold ten thousand rows, so a row is kept small: its label and menu button are
// plain children (plain blocks, see application.css) styled by the page's style sheet (a shadow root per row costs several times
// the row itself to make and to lay out), and its menu is made when it is first opened (most
// rows' menus never are).

import { recordNameText } from "../utilities/record_name.js";

// Out of the Tab order: the list gives the Tab stop to one control of one row.
const ROW_MARKUP = `<span class="record-label" tabindex="-1" role="button" title="Copy password"></span><span class="record-menu"><span class="menu-placeholder" tabindex="-1" role="button" aria-haspopup="menu" aria-label="Record menu" title="Record menu"></span></span>`;

const MENU_MARKUP = `
<dropdown-menu>
  <dropdown-menu-item slot="menuitem" label="Copy Password" event="record.password.copy"></dropdown-menu-item>
  <dropdown-menu-item slot="menuitem" label="Copy User Name" event="record.username.copy"></dropdown-menu-item>
  <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
  <dropdown-menu-item slot="menuitem" label="Edit" event="record.edit"></dropdown-menu-item>
  <dropdown-menu-item slot="menuitem" label="Delete" event="record.delete"></dropdown-menu-item>
  <dropdown-menu-item-separator slot="menuitem" class="launch-entry"></dropdown-menu-item-separator>
  <dropdown-menu-item slot="menuitem" label="Launch" event="record.launch" class="launch-entry"></dropdown-menu-item>
</dropdown-menu>
`;

function template(markup) {
  const element = document.createElement("template");
  element.innerHTML = markup;
  return element;
}

const rowTemplate = template(ROW_MARKUP);
const menuTemplate = template(MENU_MARKUP);

function tagsText(tags) {
  return Array.isArray(tags) ? tags.join(",") : "";
}

export default class RecordListItem extends HTMLElement {
  #label = null;
  #menu = null;
  // The entry's four texts; written to the data attributes once the row is shown (an attribute
  // costs more than a field, and most rows of a long list are never shown).
  #data = { id: "", name: "", tags: "", hasUrl: "false" };

  // An element made by createElement may not get children in its constructor. A list shows
  // only the rows in its view, so the content is made when the row is first put into a slot to
  // be shown (or is connected outside a list, or something asks for its label or menu): the rows
  // a user never scrolls to cost only their entry.
  static observedAttributes = ["slot"];

  attributeChangedCallback(name, _old, value) {
    if (name === "slot" && value) {
      this.#ensureContent();
    }
  }

  connectedCallback() {
    if (this.parentElement?.localName !== "vertical-list") {
      this.#ensureContent();
    }
  }

  get id() {
    return this.#data.id;
  }

  get name() {
    return this.#data.name;
  }

  get tags() {
    const text = this.#data.tags;
    return text === "" ? [] : text.split(",");
  }

  get hasURL() {
    return this.#data.hasUrl === "true";
  }

  get record() {
    return { id: this.id, hasURL: this.hasURL, name: this.name, tags: this.tags };
  }

  // A list entry: {id, hasURL, name, tags}; the name is shown as text, never as markup. The
  // same entry again (a row kept from an earlier list) changes nothing.
  set record(entry) {
    const data = {
      id: String(entry?.id ?? ""),
      name: recordNameText(entry?.name),
      tags: tagsText(entry?.tags),
      hasUrl: entry?.hasURL === true ? "true" : "false",
    };
    const old = this.#data;
    if (data.id === old.id && data.name === old.name && data.tags === old.tags && data.hasUrl === old.hasUrl) {
      return;
    }
    this.#data = data;
    if (this.#label !== null) {
      this.#writeData();
    }
  }

  #writeData() {
    const { id, name, tags, hasUrl } = this.#data;
    Object.assign(this.dataset, { id, name, tags, hasUrl });
    this.#label.textContent = name;
    this.#showLaunchEntries();
  }

  get label() {
    this.#ensureContent();
    return this.#label;
  }

  // The row's menu, made on first use in place of the placeholder button.
  get menu() {
    this.#ensureContent();
    if (this.#menu === null) {
      const menu = document.importNode(menuTemplate.content, true).firstElementChild;
      menu.addEventListener("menu.item.selected", (event) => this.#onMenuItem(event));
      const strip = this.querySelector(".record-menu");
      const placeholder = strip.querySelector(".menu-placeholder");
      strip.classList.add("has-menu");
      strip.replaceChildren(menu);
      // The button takes the placeholder's place in the Tab order too.
      menu.triggerButton.tabIndex = placeholder?.tabIndex ?? -1;
      this.#menu = menu;
      this.#showLaunchEntries();
    }
    return this.#menu;
  }

  get hasMenu() {
    return this.#menu !== null;
  }

  closeMenu() {
    this.#menu?.close();
  }

  // The row's two controls, in reading order: its name and its menu button.
  get listControls() {
    this.#ensureContent();
    return [this.#label, this.#menuButton];
  }

  get #menuButton() {
    return this.#menu ? this.#menu.triggerButton : this.querySelector(".menu-placeholder");
  }

  // The row's menu button: the menu's trigger once the menu exists, its placeholder before.
  focusMenuButton() {
    if (this.#menu) {
      this.#menu.focusTrigger();
    } else {
      this.querySelector(".menu-placeholder")?.focus();
    }
  }

  focusLabel() {
    this.label.focus();
  }

  // Which of the row's two controls holds the focus: "label", "menu" or null.
  get focusedPart() {
    const active = document.activeElement;
    if (active === this.#label) {
      return "label";
    }
    if (active && active !== this && this.querySelector(".record-menu")?.contains(active)) {
      return "menu";
    }
    return null;
  }

  #ensureContent() {
    if (this.#label !== null) {
      return;
    }
    this.classList.add("record-row");
    this.append(rowTemplate.content.cloneNode(true));
    this.#label = this.querySelector(".record-label");
    this.#writeData();
    this.#label.addEventListener("click", () => this.#onLabelClick());
    this.#label.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        this.#onLabelClick();
      }
    });
    const placeholder = this.querySelector(".menu-placeholder");
    placeholder.addEventListener("click", () => this.menu.open());
    // By keyboard the menu opens on its first item, or its last for Up, as a made menu does.
    placeholder.addEventListener("keydown", (event) => {
      const which = { Enter: "first", " ": "first", ArrowDown: "first", ArrowUp: "last" }[event.key];
      if (which) {
        event.preventDefault();
        this.menu.openOnItem(which);
      }
    });
  }

  // "Launch" and the separator before it only for a record with a site address.
  #showLaunchEntries() {
    for (const launchEntry of this.#menu?.querySelectorAll(".launch-entry") ?? []) {
      launchEntry.hidden = !this.hasURL;
    }
  }

  // The menu's own event stays inside the row; what leaves is the chosen action on this record.
  #onMenuItem(event) {
    event.stopPropagation();
    const type = event.detail?.type;
    if (!type) {
      return;
    }
    this.dispatchEvent(
      new CustomEvent(type, {
        bubbles: true,
        composed: true,
        detail: { ...event.detail, id: this.id, hasURL: this.hasURL, name: this.name, tags: this.tags, node: this },
      }),
    );
  }

  #onLabelClick() {
    this.dispatchEvent(
      new CustomEvent("record.label.clicked", {
        bubbles: true,
        composed: true,
        detail: { node: this, type: "record.label.clicked", ...this.#data },
      }),
    );
  }
}

customElements.define("record-list-item", RecordListItem);
