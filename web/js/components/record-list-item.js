// One row of the record list: the record's name and a menu of what can be done with it. The
// row holds only the list entry's id, name, tags and whether it has a site address; the record
// itself stays encrypted until an action asks for it.

const template = document.createElement("template");
template.innerHTML = `
<style>
  :host { display: block; }
  .record-row {
    display: flex;
    align-items: center;
    margin: 5px;
    border: 1px solid var(--bulma-border-weak, #ccc);
    border-radius: 4px;
    position: relative;
  }
  .record-row:hover {
    background-color: rgba(0, 0, 0, 0.04);
    border: 1px dotted var(--bulma-link, #485fc7);
  }
  @media (prefers-color-scheme: dark) {
    .record-row:hover { background-color: rgba(255, 255, 255, 0.06); }
  }
  .record-label {
    flex: 1 1 auto;
    min-width: 0;
    line-height: 30px;
    padding: 5px 5px 5px 12px;
    font-size: 1.05rem;
    cursor: pointer;
    overflow: hidden;
    text-overflow: ellipsis;
    white-space: pre;
  }
  .record-menu {
    flex: 0 0 60px;
    width: 60px;
    display: flex;
    align-items: center;
    justify-content: center;
  }
  dropdown-menu { display: block; height: 24px; }
  dropdown-menu-item, dropdown-menu-item-separator { display: block; }
  dropdown-menu-item[hidden], dropdown-menu-item-separator[hidden] { display: none; }
</style>
<div class="record-row" part="row">
  <span class="record-label" title="Copy password"></span>
  <span class="record-menu">
    <dropdown-menu>
      <dropdown-menu-item slot="menuitem" label="Copy Password" event="record.password.copy"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Copy User Name" event="record.username.copy"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Edit" event="record.edit"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Delete" event="record.delete"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem" class="launch-entry"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Launch" event="record.launch" class="launch-entry"></dropdown-menu-item>
    </dropdown-menu>
  </span>
</div>
`;

function tagsText(tags) {
  return Array.isArray(tags) ? tags.join(",") : "";
}

export default class RecordListItem extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(document.importNode(template.content, true));
    this.#menu.addEventListener("menu.item.selected", (event) => this.#onMenuItem(event));
    this.#label.addEventListener("click", () => this.#onLabelClick());
  }

  get id() {
    return this.dataset.id ?? "";
  }

  get name() {
    return this.dataset.name ?? "";
  }

  get tags() {
    const text = this.dataset.tags ?? "";
    return text === "" ? [] : text.split(",");
  }

  get hasURL() {
    return this.dataset.hasUrl === "true";
  }

  get record() {
    return { id: this.id, hasURL: this.hasURL, name: this.name, tags: this.tags };
  }

  // A list entry: {id, hasURL, name, tags}; the name is shown as text, never as markup.
  set record(entry) {
    this.dataset.id = String(entry?.id ?? "");
    this.dataset.name = typeof entry?.name === "string" ? entry.name : "";
    this.dataset.tags = tagsText(entry?.tags);
    this.dataset.hasUrl = entry?.hasURL === true ? "true" : "false";
    this.#label.textContent = this.dataset.name;
    for (const launchEntry of this.shadowRoot.querySelectorAll(".launch-entry")) {
      launchEntry.hidden = !this.hasURL;
    }
  }

  get menu() {
    return this.#menu;
  }

  closeMenu() {
    this.#menu.close();
  }

  get #menu() {
    return this.shadowRoot.querySelector("dropdown-menu");
  }

  get #label() {
    return this.shadowRoot.querySelector(".record-label");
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
        detail: { node: this, type: "record.label.clicked", ...this.dataset },
      }),
    );
  }
}

customElements.define("record-list-item", RecordListItem);
