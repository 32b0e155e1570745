// A check-box list that remembers the checked values in the order they were checked.

const listTemplate = document.createElement("template");
listTemplate.innerHTML = `
<style>
  .multi-select-list-container {
    width: 100%;
    max-height: 200px;
    overflow: auto;
    border: 1px solid var(--bulma-border-weak, #ccc);
  }
</style>
<div class="multi-select-list-container"></div>
`;

const itemTemplate = document.createElement("template");
itemTemplate.innerHTML = `
<style>
  .multi-select-list-item-container {
    display: flex;
    flex-direction: row;
    align-items: center;
    justify-content: flex-start;
    padding: 5px;
  }
  .entry-control { padding-right: 15px; }
  .entry-label { flex-grow: 1; }
</style>
<div class="multi-select-list-item-container">
  <div class="entry-control"><input type="checkbox" class="entry-checkbox"></div>
  <div class="entry-label"></div>
</div>
`;

export class MultiSelectListItem extends HTMLElement {
  label = "";
  value = "";

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(itemTemplate.content.cloneNode(true));
    const checkbox = this.shadowRoot.querySelector(".entry-checkbox");
    checkbox.addEventListener("change", () => {
      this.dispatchEvent(
        new CustomEvent(checkbox.checked ? "list.item.selected" : "list.item.deselected", {
          bubbles: true,
          composed: true,
          detail: { value: this.value },
        }),
      );
    });
  }

  connectedCallback() {
    this.#showLabel();
  }

  setLabel(label) {
    this.label = String(label);
    this.#showLabel();
  }

  setValue(value) {
    this.value = String(value);
  }

  #showLabel() {
    this.shadowRoot.querySelector(".entry-label").textContent = this.label;
  }
}

export class MultiSelectList extends HTMLElement {
  listEntries = [];
  selectedEntries = [];

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(listTemplate.content.cloneNode(true));
  }

  connectedCallback() {
    this.setListEntries(this.listEntries);
  }

  // Always starts with nothing checked, even when the same texts are set again.
  setListEntries(listEntries) {
    const entries = Array.from(listEntries, (entry) => String(entry));
    const items = entries.map((entry) => {
      const item = document.createElement("multi-select-list-item");
      item.setLabel(entry);
      item.setValue(entry);
      item.addEventListener("list.item.selected", (event) => {
        this.selectedEntries.push(event.detail.value);
      });
      item.addEventListener("list.item.deselected", (event) => {
        this.selectedEntries = this.selectedEntries.filter((value) => value !== event.detail.value);
      });
      return item;
    });
    this.listEntries = entries;
    this.selectedEntries = [];
    this.shadowRoot.querySelector(".multi-select-list-container").replaceChildren(...items);
  }

  getSelectedEntries() {
    return this.selectedEntries;
  }
}

customElements.define("multi-select-list-item", MultiSelectListItem);
customElements.define("multi-select-list", MultiSelectList);
