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

// The control that holds the focus, looked for through open shadow roots.
function focusedControl() {
  let active = document.activeElement;
  while (active?.shadowRoot?.activeElement) {
    active = active.shadowRoot.activeElement;
  }
  return active;
}

// Whether a copy now would take any text: a selection in the page, or in the focused field.
function hasSelectedText() {
  if (String(document.getSelection?.() ?? "") !== "") {
    return true;
  }
  const field = focusedControl();
  return typeof field?.selectionStart === "number" && field.selectionStart !== field.selectionEnd;
}

// A copy (Ctrl+C, Ctrl+Insert) or a cut with nothing selected, say on a row of the list, makes the
// web engine put an entry of its own on the clipboard that holds no text: whatever the user copied
// before, a password perhaps about to be pasted, would be gone. Such a copy is cancelled, which
// leaves the clipboard as it was; a copy of selected text goes on as ever.
export function keepClipboardOnEmptyCopy(target = document) {
  const guard = (event) => {
    if (!hasSelectedText()) {
      event.preventDefault();
    }
  };
  target.addEventListener("copy", guard, true);
  target.addEventListener("cut", guard, true);
}

// The start page is opened with ?notice=renderer-stopped when the page's web process died and the
// window loaded it again: the session is gone and the user is told why.
export const RENDERER_STOPPED_NOTICE = "renderer-stopped";
export const RENDERER_STOPPED_TEXT =
  "The page stopped unexpectedly and was loaded again. The session was closed: log in again to go on.";

// The notice the page was opened with, once: it is taken off the address so that it is not shown
// again. Null when there is none.
export function takePageNotice() {
  const address = new URL(window.location.href);
  const notice = address.searchParams.get("notice");
  if (notice === null) {
    return null;
  }
  address.searchParams.delete("notice");
  window.history.replaceState(null, "", address.pathname + address.search + address.hash);
  return notice;
}

// The backend's refusal of a record whose text is past its size cap; the form shows it as it is,
// since it tells the user what to change.
export const RECORD_TOO_LARGE_TEXT =
  "The record is too large to be stored: its text may hold at most 1 MiB (1,048,576 bytes).";

// The largest file an import reads: the platform refuses to read a larger one
// (kPageFileReadLimit of the platform's plugins): change both together.
export const IMPORT_FILE_LIMIT_BYTES = 128 * 1024 * 1024;

const UTF8_CHUNK = 1 << 20;

// The length of a text in UTF-8 bytes, as a file holds it; counted by the engine's own encoder a
// slice at a time, without making the whole file's bytes.
export function utf8Length(text) {
  const encoder = new TextEncoder();
  const buffer = new Uint8Array(3 * UTF8_CHUNK);
  let bytes = 0;
  for (let start = 0; start < text.length;) {
    let end = Math.min(start + UTF8_CHUNK, text.length);
    // A surrogate pair is one character: a slice does not end between its halves.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) {
      end -= 1;
    }
    bytes += encoder.encodeInto(text.slice(start, end), buffer).written;
    start = end;
  }
  return bytes;
}

// The only addresses handed to the desktop's opener. Any other scheme reaches whatever program
// the desktop registered for it (script, inline content, local files, network shares, help
// browsers, this program's own pages), and imported records can carry any of them.
const OPENED_URL_SCHEMES = Object.freeze(["http:", "https:"]);

export const REFUSED_URL_TEXT =
  "The record URL was not opened: only http: and https: addresses without spaces or control characters are opened.";

// Control characters, spaces and every other blank: a URL parser would drop or encode them, but
// the address goes to the opener as written, where a line break or space can start another
// argument or another address.
const CONTROL_OR_BLANK = /[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200b\u2028\u2029\u202f\u205f\u3000\ufeff]/u;

// The refusal text for a record's `url`, or null when it may go to `open_url` as it stands.
export function refusedUrlMessage(url) {
  if (typeof url !== "string") {
    return null;
  }
  if (CONTROL_OR_BLANK.test(url) || !/^https?:\/\/./iu.test(url)) {
    return REFUSED_URL_TEXT;
  }
  let protocol;
  try {
    protocol = new URL(url).protocol;
  } catch (_error) {
    return REFUSED_URL_TEXT;
  }
  return OPENED_URL_SCHEMES.includes(protocol) ? null : REFUSED_URL_TEXT;
}
