// A jsdom document installed as the page's globals, so page modules run unchanged under node.

import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM, VirtualConsole } from "jsdom";

export const repositoryRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

const PAGE_GLOBALS = [
  "window",
  "document",
  "HTMLElement",
  "customElements",
  "CustomEvent",
  "Event",
  "KeyboardEvent",
  "MouseEvent",
  "Node",
  "DocumentFragment",
];

// jsdom does not navigate; it reports each attempt (without the address), which is what the
// tests count. Where the window really goes is checked by the interface tests.
export const navigations = [];

export function installDom(html = "<!DOCTYPE html><html><head></head><body></body></html>") {
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => {
    if (String(error.message).startsWith("Not implemented: navigation")) {
      navigations.push(error.message);
      return;
    }
    console.error(error);
  });
  const dom = new JSDOM(html, {
    url: "http://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
  });
  // jsdom has no layout, so nothing ever scrolls out of view; the notification library only
  // asks to be told when that happens.
  dom.window.IntersectionObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  for (const name of PAGE_GLOBALS) {
    globalThis[name] = name === "window" ? dom.window : dom.window[name];
  }
  return dom;
}

// Runs a file of the open-source page libraries inside the page, as its script tag would.
export function loadPageScript(dom, relativePath) {
  dom.window.eval(readFileSync(resolve(repositoryRoot, relativePath), "utf8"));
}

export function readRepositoryFile(relativePath) {
  return readFileSync(resolve(repositoryRoot, relativePath), "utf8");
}
