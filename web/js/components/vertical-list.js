// A scrolling column of rows supplied by its holder.

const template = document.createElement("template");
template.innerHTML = `
<style>
  .vertical-list { height: 100%; }
  .list-container { height: 100%; width: 100%; overflow: auto; }
</style>
<div class="vertical-list"><div class="list-container"><slot name="lineitem"></slot></div></div>
`;

export default class VerticalList extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
  }

  addLineItem(lineItem) {
    lineItem.slot = "lineitem";
    this.append(lineItem);
  }

  // One insertion for the whole batch, so a long list lays out once.
  addLineItems(lineItems) {
    const items = Array.from(lineItems);
    for (const item of items) {
      item.slot = "lineitem";
    }
    this.append(...items);
  }

  clearAllLineItems() {
    this.replaceChildren();
  }

  getAllLineItems() {
    return Array.from(this.shadowRoot.querySelector('slot[name="lineitem"]').assignedNodes());
  }
}

customElements.define("vertical-list", VerticalList);
