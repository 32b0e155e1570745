// Creates the records that a reader gave, one after another through the record access, settling
// name clashes with the records listed when the run began, and tells its listeners how far it is.

import { withCause } from "./backend.js";
import { holdsReplacedText } from "./import_text.js";

function trimmedName(name) {
  return typeof name === "string" ? name.trim() : null;
}

// A UTF-16 half without its partner. JSON allows one ("\udc00"), the page's strings can hold one,
// but it is no Unicode text: the backend's JSON reader refuses such a record outright.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/gu;
const REPLACEMENT = "\uFFFD";

// Replaces every lone surrogate in the record's texts (member names too) by U+FFFD, in place and
// without recursion (an imported record may nest deeply), and tells whether it met one.
function repairTexts(record) {
  const found = { loneSurrogate: false };
  const repair = (text) => {
    const repaired = text.replace(LONE_SURROGATE, REPLACEMENT);
    if (repaired !== text) {
      found.loneSurrogate = true;
    }
    return repaired;
  };
  const pending = [record];
  while (pending.length > 0) {
    const node = pending.pop();
    for (const key of Object.keys(node)) {
      const value = node[key];
      const repairedKey = repair(key);
      if (repairedKey !== key) {
        delete node[key];
      }
      if (typeof value === "string") {
        node[repairedKey] = repair(value);
      } else {
        node[repairedKey] = value;
        if (value !== null && typeof value === "object") {
          pending.push(value);
        }
      }
    }
  }
  return found;
}

// Half a percent rounds up; integer arithmetic keeps 1 of 8 at 13 where floating point could not.
function percentage(handled, total) {
  return Math.floor((200 * handled + total) / (2 * total));
}

export default class RecordImportExecutor {
  #completionListeners = [];
  #progressListeners = [];

  constructor(recordAPI, existingRecords, newRecords, passwordHash, importReport, ignoreDuplicates) {
    this.recordAPI = recordAPI;
    this.existingRecords = Array.isArray(existingRecords) ? existingRecords : [];
    this.newRecords = newRecords;
    this.passwordHash = passwordHash;
    this.importReport = importReport;
    this.ignoreDuplicates = ignoreDuplicates;
    // The clash check compares with the list as it stood when the run began.
    this.existingNames = new Set(
      this.existingRecords.map((entry) => trimmedName(entry?.name)).filter((name) => name !== null),
    );
  }

  addProgressListener(listener) {
    this.#progressListeners.push(listener);
  }

  addCompletionListener(listener) {
    this.#completionListeners.push(listener);
  }

  doesRecordNameExist(name) {
    const trimmed = trimmedName(name);
    return trimmed !== null && this.existingNames.has(trimmed);
  }

  generateNewRecordName(record) {
    for (let n = 1; ; n += 1) {
      const candidate = `${record.name} (${n})`;
      if (!this.doesRecordNameExist(candidate)) {
        return candidate;
      }
    }
  }

  // Warns, one line per record, of text that could not be taken as it stood.
  #repairTexts(record) {
    if (record === null || typeof record !== "object") {
      return;
    }
    const found = repairTexts(record);
    // Only text the file reader replaced: a U+FFFD that the file held is a character like any.
    if (holdsReplacedText(record)) {
      this.importReport.writeAlert(
        `The ${record.name} entry holds U+FFFD where the file's bytes were not valid UTF-8 text.`,
      );
    }
    if (found.loneSurrogate) {
      this.importReport.writeAlert(
        `The ${record.name} entry held a lone surrogate (text that is not valid Unicode); it was replaced by U+FFFD.`,
      );
    }
  }

  async import() {
    const kept = [];
    for (const record of this.newRecords) {
      this.#repairTexts(record);
      if (!this.doesRecordNameExist(record.name)) {
        kept.push(record);
      } else if (this.ignoreDuplicates) {
        this.importReport.writeAlert(`The ${record.name} entry already exists. Record will be ignored.`);
      } else {
        this.importReport.writeAlert(`The ${record.name} entry already exists. Record will be renamed.`);
        record.name = this.generateNewRecordName(record);
        kept.push(record);
      }
    }
    await this.processEntries(kept);
    this.#sendProgress(100);
    this.#send(this.#completionListeners, "completion", { report: this.importReport });
    this.importReport.write("Import completed.");
    let result = null;
    try {
      result = await this.recordAPI.getAll();
    } catch {
      // The records are stored; a list that cannot be read now is read again when the list
      // view returns.
    }
    this.importReport.setResult(result);
    return this.importReport;
  }

  async processEntries(records) {
    for (const [index, record] of records.entries()) {
      await this.processEntry(record);
      this.#sendProgress(percentage(index + 1, records.length));
    }
  }

  async processEntry(record) {
    this.importReport.write(`Importing the ${record.name} entry.`);
    delete record.id;
    try {
      await this.recordAPI.create(record);
      this.importReport.write(`Successfully imported the ${record.name} entry.`);
    } catch (failure) {
      this.importReport.writeError(withCause(`Failed to import the ${record.name} entry.`, failure));
    }
  }

  #sendProgress(value) {
    this.#send(this.#progressListeners, "progress", { percentage: value });
  }

  #send(listeners, type, detail) {
    for (const listener of listeners) {
      listener(new CustomEvent(type, { detail }));
    }
  }
}
