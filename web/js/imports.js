// Readers for the three import files: a Bitwarden JSON export, a 1Password CSV export and the
// program's own unlocked snapshot. Each takes the picked path and the run's report and yields the
// record objects to create, or fails with one error whose text says why.

import { failureText, withCause } from "./backend.js";
import { readImportText, readerReport, restoreText, settleReplacedText } from "./import_text.js";

// A long list is turned into records in slices, handing the event loop back between them, so that
// a file of thousands of entries never holds the window still for more than a few frames.
const SLICE_MILLISECONDS = 12;

function now() {
  return globalThis.performance?.now() ?? Date.now();
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

async function mapInSlices(entries, convert) {
  const results = [];
  let sliceStart = now();
  for (let index = 0; index < entries.length; index += 1) {
    const converted = convert(entries[index], index);
    if (converted !== undefined) {
      results.push(converted);
    }
    if (index % 64 === 63 && now() - sliceStart > SLICE_MILLISECONDS) {
      await nextTask();
      sliceStart = now();
    }
  }
  return results;
}

export { failureText };

function isBlank(path) {
  return typeof path !== "string" || path.trim() === "";
}

function refusePath(importReport, message) {
  importReport.writeError(message);
  throw new Error(message);
}

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// --- Bitwarden JSON -----------------------------------------------------------------------------

async function bitwardenRecords(text, importReport) {
  const exported = JSON.parse(text);
  const folders = exported?.folders;
  if (!Array.isArray(folders)) {
    throw new Error(
      'The file has no "folders" list. Only an unencrypted export of a personal vault can be ' +
        'imported; an organisation export, which lists "collections" instead, cannot.',
    );
  }
  const items = exported.items;
  if (!Array.isArray(items)) {
    throw new Error('The file has no "items" list.');
  }
  const folderNames = new Map(folders.map((folder) => [folder.id, folder.name]));

  return mapInSlices(items, (item, index) => {
    if (item?.type !== 1) {
      return undefined;
    }
    const login = item.login;
    if (!isPlainObject(login)) {
      throw new Error(`The login item at index ${index} has no "login" object.`);
    }
    // Bitwarden leaves "uris" out of logins that never had an address; that is no address,
    // not a damaged file.
    const uris = login.uris ?? [];
    if (!Array.isArray(uris)) {
      throw new Error(`The login item at index ${index} has a "uris" member that is not a list.`);
    }
    const record = {
      id: item.id,
      name: item.name,
      notes: item.notes,
      password: login.password,
      tags: [],
      userName: login.username,
    };
    const folderName = folderNames.get(item.folderId);
    if (typeof folderName === "string" && folderName !== "") {
      record.tags.push(folderName);
    }
    if (uris.length > 0) {
      record.url = uris[0]?.uri;
    }
    importReport.write(`Found the ${record.name} entry.`);
    return record;
  });
}

// Both JSON readers fail in two layers: a parse or shape failure is logged and wrapped first, and
// then, like a failed read, logged again as a read failure and passed on.
async function readJSONFile(filePath, importReport, { toRecords, parseFailure, readFailure, summary }) {
  try {
    const read = await readImportText(filePath);
    let records;
    try {
      records = settleReplacedText(read, await toRecords(read.text, readerReport(read, importReport)));
    } catch (failure) {
      const message = restoreText(read, withCause(parseFailure, failure));
      importReport.writeError(message);
      throw new Error(message);
    }
    importReport.write(summary(records.length));
    return records;
  } catch (failure) {
    importReport.writeError(withCause(readFailure, failure));
    throw failure;
  }
}

export async function importBitwardenJSONFile(filePath, importReport) {
  if (isBlank(filePath)) {
    refusePath(importReport, "Invalid file specified for Bitwarden file import.");
  }
  return readJSONFile(filePath, importReport, {
    toRecords: bitwardenRecords,
    parseFailure: "Failed to parse the Bitwarden JSON file.",
    readFailure: "Failed to read the Bitwarden JSON file.",
    summary: (count) => `Read ${count} records from the '${filePath}' file.`,
  });
}

// --- 1Password CSV ------------------------------------------------------------------------------

const ARCHIVED_VALUES = new Set(["true", "yes", "1", "y"]);

// Real exports name some columns otherwise than the names read first; the real spelling is read
// only when the file has no column of the first name.
const COLUMN_FALLBACKS = Object.freeze({
  website: "url",
  "archived status": "archived",
  "one-time password": "otpauth",
});

function normaliseHeader(header) {
  return String(header ?? "").replace(/^\uFEFF/, "").trim().toLowerCase();
}

function columnNames(fields) {
  const present = new Set(fields);
  const names = {};
  for (const name of ["title", "username", "password", "website", "notes", "tags", "archived status", "one-time password"]) {
    const fallback = COLUMN_FALLBACKS[name];
    names[name] = !present.has(name) && fallback !== undefined && present.has(fallback) ? fallback : name;
  }
  return names;
}

function onePasswordRecord(row, columns, importReport) {
  const cell = (name) => {
    const value = row[columns[name]];
    return typeof value === "string" ? value : "";
  };
  const name = cell("title").trim();
  if (name === "") {
    importReport.writeAlert("Skipped a row with an empty Title.");
    return undefined;
  }
  if (ARCHIVED_VALUES.has(cell("archived status").trim().toLowerCase())) {
    importReport.writeAlert(`Skipped archived entry: ${name}.`);
    return undefined;
  }
  let notes = cell("notes").trim();
  const oneTimePassword = cell("one-time password").trim();
  if (oneTimePassword !== "") {
    const line = `TOTP (imported from 1Password): ${oneTimePassword}`;
    notes = notes === "" ? line : `${notes}\n\n${line}`;
  }
  const tags = cell("tags")
    .trim()
    .split(",")
    .map((tag) => tag.trim())
    .filter((tag) => tag !== "");
  importReport.write(`Found the ${name} entry.`);
  return {
    name,
    userName: cell("username").trim(),
    password: cell("password"),
    url: cell("website").trim(),
    notes,
    tags,
  };
}

async function onePasswordRecords(text, importReport) {
  const source = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const parsed = window.Papa.parse(source, {
    header: true,
    skipEmptyLines: "greedy",
    transformHeader: normaliseHeader,
  });
  // Only broken quoting makes the rows untrustworthy; short or long rows still read by name.
  const quoting = parsed.errors.find((error) => error?.type === "Quotes");
  if (quoting !== undefined) {
    throw new Error(quoting.message || "Invalid CSV quoting.");
  }
  const fields = parsed.meta?.fields ?? [];
  if (!fields.includes("title")) {
    throw new Error("This file does not look like a 1Password CSV export (missing Title column).");
  }
  const columns = columnNames(fields);
  return mapInSlices(parsed.data, (row) =>
    isPlainObject(row) ? onePasswordRecord(row, columns, importReport) : undefined,
  );
}

export async function importOnePasswordCSVFile(filePath, importReport) {
  if (isBlank(filePath)) {
    refusePath(importReport, "Invalid file specified for 1Password CSV import.");
  }
  if (typeof window.Papa?.parse !== "function") {
    refusePath(importReport, "CSV parser is not available (Papa Parse failed to load).");
  }
  let read = { standIn: null };
  try {
    read = await readImportText(filePath);
    const records = settleReplacedText(read, await onePasswordRecords(read.text, readerReport(read, importReport)));
    importReport.write(`Read ${records.length} records from 1Password CSV '${filePath}'.`);
    return records;
  } catch (failure) {
    const message = restoreText(read, withCause("Failed to import 1Password CSV file.", failure));
    importReport.writeError(message);
    throw read.standIn === null ? failure : new Error(restoreText(read, failureText(failure)));
  }
}

// --- Own snapshot -------------------------------------------------------------------------------

async function snapshotRecords(text, importReport) {
  const snapshot = JSON.parse(text);
  const formatVersion = snapshot?.formatVersion;
  if (formatVersion !== 1) {
    throw new Error(`Unsupported or missing formatVersion (expected 1, got ${failureText(formatVersion)}).`);
  }
  if (!Array.isArray(snapshot.records)) {
    throw new Error("Snapshot does not contain a records array.");
  }
  return mapInSlices(snapshot.records, (entry, index) => {
    if (entry === null || typeof entry !== "object") {
      throw new Error(`Invalid record entry at index ${index}.`);
    }
    if (!isPlainObject(entry.decrypted)) {
      throw new Error(`Missing or invalid decrypted payload at index ${index}.`);
    }
    // Every member travels, the password history and unknown ones too.
    const record = structuredClone(entry.decrypted);
    if (typeof record.name !== "string" || record.name.trim() === "") {
      throw new Error(`Record at index ${index} is missing a non-empty name.`);
    }
    if (!Array.isArray(record.tags)) {
      record.tags = [];
    }
    importReport.write(`Found the ${record.name} entry.`);
    return record;
  });
}

export async function importVantorellSnapshotJSONFile(filePath, importReport) {
  if (isBlank(filePath)) {
    refusePath(importReport, "Invalid file specified for Vantorell snapshot import.");
  }
  return readJSONFile(filePath, importReport, {
    toRecords: snapshotRecords,
    parseFailure: "Failed to parse Vantorell snapshot file.",
    readFailure: "Failed to read Vantorell snapshot file.",
    summary: (count) => `Read ${count} records from Vantorell snapshot '${filePath}'.`,
  });
}
