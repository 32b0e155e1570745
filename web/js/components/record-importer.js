// Placeholder until the view's own interface lands: it shows its slotted markup and takes part
// in the view switcher like any view.

import View from "./view.js";

const template = document.createElement("template");
template.innerHTML = `<style>:host { display: block; }</style><slot name="interface"></slot>`;

export default class RecordImporter extends View {
  constructor() {
    super();
    this.shadowRoot.append(template.content.cloneNode(true));
  }
}

customElements.define("record-importer", RecordImporter);
