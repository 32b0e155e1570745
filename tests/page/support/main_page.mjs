// The main page's own markup in the DOM library, with the log-in and settings views' modules
// running over it and the bridge stubbed. The other views are stand-ins that record their
// activations, so that a test sees where the page went without depending on their modules.

import { installDom, readRepositoryFile } from "./dom.mjs";
import { fakePlatform } from "./fake_platform.mjs";

export async function loadMainPage() {
  const dom = installDom(readRepositoryFile("web/application.html"));
  const notifications = [];
  globalThis.Notify = class {
    constructor(options) {
      notifications.push(options);
    }
  };
  const answers = {};
  const platform = fakePlatform(answers);
  dom.window.platform = platform;

  const { default: View } = await import("../../../web/js/components/view.js");
  await import("../../../web/js/components/view-switcher.js");
  await import("../../../web/js/components/log-in-view.js");
  await import("../../../web/js/components/settings-view.js");
  const activations = [];
  for (const tag of ["application-view", "record-form", "record-importer"]) {
    customElements.define(tag, class extends View {
      activated(data = {}) {
        activations.push([this.getAttribute("name"), data]);
      }
    });
  }
  const pageBody = document.body.innerHTML;

  return {
    dom,
    platform,
    answers,
    notifications,
    activations,
    // A fresh copy of the page's body: new elements, a new switcher, a new page state.
    mount(initialAnswers = {}) {
      for (const key of Object.keys(answers)) {
        delete answers[key];
      }
      Object.assign(answers, initialAnswers);
      platform.calls.length = 0;
      notifications.length = 0;
      activations.length = 0;
      document.body.innerHTML = pageBody;
      return document.querySelector("view-switcher");
    },
    commands(name) {
      return platform.calls.filter(([command]) => command === name).map(([, args]) => args);
    },
  };
}

// Lets pending answers of the stubbed bridge arrive.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// An answer the test hands out when it chooses.
export function heldAnswer() {
  const pending = [];
  const answer = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  answer.pending = pending;
  return answer;
}

export function typeInto(field, text) {
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}
