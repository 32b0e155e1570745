// Constants and helpers shared by the pages and their modules.

export const ALPHANUMERIC_LOWER = "abcdefghijklmnopqrstuvwxyz0123456789";
export const ALPHANUMERIC_UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
export const ALPHANUMERIC_MIXED = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
export const ALPHANUMERIC_MIXED_SYMBOLS = `${ALPHANUMERIC_MIXED}!@#$%^&*()_+-=[]{}|;:,.<>?`;

export const CHARACTER_SETS = Object.freeze({
  alphanumeric_lower: ALPHANUMERIC_LOWER,
  alphanumeric_upper: ALPHANUMERIC_UPPER,
  alphanumeric_mixed: ALPHANUMERIC_MIXED,
  alphanumeric_mixed_symbols: ALPHANUMERIC_MIXED_SYMBOLS,
});

export const DEFAULT_CHARACTER_SET = "alphanumeric_mixed";
export const DEFAULT_PASSWORD_LENGTH = 12;
export const MINIMUM_PASSWORD_LENGTH = 10;

const LONG_NOTIFICATION_MS = 10000;

// The notification library writes its text with innerHTML, so every message is escaped
// first: a service's error text or a record name must never become markup in a page
// that can reach the bridge.
function escapeMarkup(text) {
  return String(text)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#39;");
}

function notify(status, title, message, autotimeout) {
  const options = { status, title, text: escapeMarkup(message) };
  if (autotimeout !== undefined) {
    options.autotimeout = autotimeout;
  }
  return new globalThis.Notify(options);
}

export function showError(message) {
  // Kept in the console too: the toast goes away, a developer still needs the text.
  console.error("ERROR:", message);
  return notify("error", "Error", message, LONG_NOTIFICATION_MS);
}

export function showInfo(message) {
  return notify("info", "Information", message, LONG_NOTIFICATION_MS);
}

export function showSuccess(message) {
  return notify("success", "Success", message);
}

const baseCollator = new Intl.Collator("en", { sensitivity: "base" });

// Distinct, non-blank texts in English order that ignores case and accents; equal ones keep
// the order they were first seen in (the sort is stable).
export function uniqueAndSortStringList(array) {
  const unique = [...new Set(Array.from(array, (entry) => String(entry)))];
  return unique.filter((entry) => entry.trim() !== "").sort(baseCollator.compare);
}

// Schemes that a stored address may carry (imported files can) and that must never reach the
// desktop's URL handler: they run script or open local files instead of a site.
const REFUSED_URL_SCHEMES = new Set(["javascript:", "data:", "file:", "vbscript:"]);

// The message to show instead of opening `url`, or null when it may be opened. The scheme is
// read as a URL parser reads it: leading controls and spaces, and tabs and line breaks
// anywhere, do not count.
export function refusedURLMessage(url) {
  const compact = String(url ?? "")
    .replace(/[\t\n\r]/g, "")
    .replace(/^[\u0000-\u0020]+/, "");
  const match = /^([a-z][a-z0-9+.-]*):/i.exec(compact);
  const scheme = match ? `${match[1].toLowerCase()}:` : null;
  if (!REFUSED_URL_SCHEMES.has(scheme)) {
    return null;
  }
  return `The site URL was not opened: addresses that start with "${scheme}" are refused.`;
}
