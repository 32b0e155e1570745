// Key presses for page tests. The DOM library has no default actions for keys, so Tab's own
// move to the next control is done here the way the engine does it (the flattened tree's
// order, shown and enabled controls only) when the page did not take the key itself.

import { deepActiveElement, tabbableElements } from "../../../web/js/utilities/dialog.js";

export { deepActiveElement };

export function press(key, { shift = false, target = null } = {}) {
  const from = target ?? deepActiveElement() ?? document.body;
  const event = new KeyboardEvent("keydown", {
    key,
    code: key === " " ? "Space" : key,
    shiftKey: shift,
    bubbles: true,
    composed: true,
    cancelable: true,
  });
  from.dispatchEvent(event);
  if (key === "Tab" && !event.defaultPrevented) {
    const order = tabbableElements(document.body);
    const index = order.indexOf(from);
    const next = shift ? order[index <= 0 ? order.length - 1 : index - 1] : order[(index + 1) % order.length];
    next?.focus();
  }
  return event;
}

// The controls the focus visits on `count` presses of Tab (or Shift+Tab).
export function tabWalk(count, { shift = false } = {}) {
  const visited = [];
  for (let step = 0; step < count; step += 1) {
    press("Tab", { shift });
    visited.push(deepActiveElement());
  }
  return visited;
}
