// Creates the records that a reader gave, one after another through the record access, settling
// name clashes with the records listed when the run began, and tells its listeners how far it is.

import { withCause } from "./backend.js";

function trimmedName(name) {
  return typeof name === "string" ? name.trim() : null;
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

  async import() {
    const kept = [];
    for (const record of this.newRecords) {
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
