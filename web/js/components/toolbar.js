// A row or column of clickable tools; reports which tool was used by its action name.

const template = document.createElement("template");
template.innerHTML = `
<style>
  .toolbar { display: inline-block; padding: 3px; }
  .toolbar.bordered {
    border: 1px solid var(--bulma-border, #777);
    border-radius: 5px;
  }
  .tools { display: flex; flex-wrap: wrap; row-gap: 5px; column-gap: 10px; margin: 3px; }
  .tools.align-horizontal { flex-direction: row; }
  .tools.align-vertical { flex-direction: column; }
  ::slotted(img) { width: 32px; height: 32px; cursor: pointer; }
  ::slotted(img:hover) { background-color: red; }
</style>
<div class="toolbar"><div class="tools"><slot name="tool"></slot></div></div>
`;

export default class Toolbar extends HTMLElement {
  #wiredTools = new WeakSet();

  constructor() {
    super();
    this.attachShadow({ mode: "open" }).append(template.content.cloneNode(true));
  }

  connectedCallback() {
    const vertical = (this.getAttribute("alignment") ?? "").toLowerCase() === "vertical";
    const tools = this.shadowRoot.querySelector(".tools");
    tools.classList.remove("align-horizontal", "align-vertical");
    tools.classList.add(vertical ? "align-vertical" : "align-horizontal");
    if (this.getAttribute("border") === "true") {
      this.shadowRoot.querySelector(".toolbar").classList.add("bordered");
    }
    // Only the tools present now get a handler; the holder places all of them in the markup.
    for (const tool of this.#assignedTools()) {
      if (this.#wiredTools.has(tool)) {
        continue;
      }
      this.#wiredTools.add(tool);
      tool.addEventListener("click", () => {
        this.dispatchEvent(
          new CustomEvent("toolbar.tool.activated", {
            bubbles: true,
            composed: true,
            detail: { action: tool.getAttribute("action") ?? "unspecified", target: tool },
          }),
        );
      });
    }
  }

  #assignedTools() {
    return Array.from(this.children).filter((child) => child.getAttribute("slot") === "tool");
  }
}

customElements.define("tool-bar", Toolbar);
