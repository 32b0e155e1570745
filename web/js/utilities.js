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
// The longest password the generator makes: far above what any site accepts (sites stop at
// a few hundred characters at most), and small enough for every field and record that holds it.
// The backend's generator refuses more (kMaxGeneratedCharacters in
// src/commands/record_commands.cpp): change both together.
export const MAXIMUM_GENERATED_PASSWORD_LENGTH = 4096;

export const GENERATOR_LENGTH_TEXT = `Enter a whole number from 1 to ${MAXIMUM_GENERATED_PASSWORD_LENGTH}.`;

// The generator's length as the user typed it: a whole number from 1 to the maximum, or null.
export function readGeneratorLength(text) {
  const trimmed = String(text ?? "").trim();
  if (!/^\+?[0-9]+$/.test(trimmed)) {
    return null;
  }
  const length = Number(trimmed);
  return length >= 1 && length <= MAXIMUM_GENERATED_PASSWORD_LENGTH ? length : null;
}

// The page's own default address of the remote record service (the first-run page writes it to
// the store). The backend keeps its fallback for a missing row apart, with the same value
// (kDefaultServiceUrl in src/commands/utilities/settings.hpp): change both together.
export const DEFAULT_SERVICE_URL = "https://records.vantorell.example";
// The vendor's web site: terms, privacy notice, subscription check-out and cancellation.
export const VENDOR_WEB_SITE_URL = "https://www.vantorell.example";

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

// Addresses that the desktop's opener would turn into running script, showing inline content
// or opening a local file. Imported records can carry them, so the page never hands them on.
export const REFUSED_URL_SCHEMES = Object.freeze(["javascript:", "data:", "file:", "vbscript:"]);

export const REFUSED_URL_TEXT =
  "The record URL was not opened: javascript:, data:, file: and vbscript: addresses, and addresses without a scheme, are refused.";

// The refusal text for a record's `url`, or null when it may go to `open_url`. The address is
// read the way a URL parser reads it (surrounding blanks, tabs and line breaks inside do not
// hide a scheme); one without a scheme would reach the opener as a file path.
export function refusedUrlMessage(url) {
  if (typeof url !== "string") {
    return null;
  }
  let scheme;
  try {
    scheme = new URL(url.trim()).protocol.toLowerCase();
  } catch (_error) {
    return REFUSED_URL_TEXT;
  }
  return REFUSED_URL_SCHEMES.includes(scheme) ? REFUSED_URL_TEXT : null;
}
