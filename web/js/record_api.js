// The one place where the page turns a record operation into backend commands: the local
// record commands or the remote ones, by the operation mode. Built afresh for each operation;
// it keeps nothing but the settings it was given.

import * as backend from "./backend.js";
import { LOCAL_MODE } from "./settings.js";
import { recordNameText } from "./utilities/record_name.js";
import { orderByName } from "./utilities/name_order.js";

const { withCause } = backend;

// Runs `step`; whatever it throws becomes the one failure text `sentence` + cause.
function parseOrFail(sentence, step) {
  try {
    return step();
  } catch (error) {
    throw withCause(sentence, error);
  }
}

const DECRYPTED_PARSE_FAILURE = "Failed to parse decrypted record content as a JSON object.";

// Neither member may reach a stored record: `id` is the list's id, `passwordCopy` a form field.
export function cleanRecordObject(object) {
  delete object.id;
  delete object.passwordCopy;
  return object;
}

// Entries whose name is not a text (a record imported without one, or with a number) sort by
// the name their row shows instead of failing the whole list.
function nameOf(entry) {
  return recordNameText(entry?.name);
}

// Ascending by name in the engine's default locale order (localeCompare); a stable sort, so equal
// names keep the backend's order.
export function sortByName(entries) {
  return orderByName(entries.map(nameOf)).map((index) => entries[index]);
}

// The order of the last list sorted, kept for one session of the list view: a list whose ids and
// names are those of the last one, in the same order, sorts to the same order, which is then
// taken over in linear time instead of sorted again (a filter keystroke asks the backend for
// the same list each time). Anything else is sorted as `sortByName` sorts it.
export class NameOrder {
  #ids = [];
  #names = [];
  #order = [];

  sort(entries) {
    if (!Array.isArray(entries)) {
      return sortByName(entries);
    }
    if (!this.#sameAsLast(entries)) {
      const names = entries.map(nameOf);
      const order = orderByName(names);
      this.#ids = entries.map((entry) => entry?.id);
      this.#names = names;
      this.#order = order;
    }
    return this.#order.map((index) => entries[index]);
  }

  forget() {
    this.#ids = [];
    this.#names = [];
    this.#order = [];
  }

  #sameAsLast(entries) {
    if (entries.length !== this.#ids.length) {
      return false;
    }
    for (let index = 0; index < entries.length; index += 1) {
      const entry = entries[index];
      if (entry?.id !== this.#ids[index] || nameOf(entry) !== this.#names[index]) {
        return false;
      }
    }
    return true;
  }
}

export class RecordAPI {
  #mode;
  #passwordHash;
  #records;
  #order;
  #invoke;

  // settings: {mode, passwordHash, records (deletions only: the current list entries), order (a
  // NameOrder the list keeps, optional)}; invoke: the command bridge's call function
  // (command, args) -> Promise.
  constructor(settings = {}, invoke = backend.invoke) {
    this.#mode = settings.mode;
    this.#passwordHash = settings.passwordHash;
    this.#records = settings.records ?? [];
    this.#order = settings.order ?? null;
    this.#invoke = invoke;
  }

  get isLocal() {
    return this.#mode === LOCAL_MODE;
  }

  async getAll() {
    if (this.isLocal) {
      const answer = await this.#invoke("get_local_records_for_password", { passwordHash: this.#passwordHash });
      return parseOrFail("Failed to parse record list content as a JSON object.", () =>
        this.#sort(JSON.parse(answer).records),
      );
    }
    // Remote: every failure of the list, the command's own rejection included, names the service.
    try {
      const answer = await this.#invoke("get_remote_records_for_password", { passwordHash: this.#passwordHash });
      return parseOrFail("Failed to parse record list content as a JSON object.", () =>
        this.#sort(JSON.parse(answer)),
      );
    } catch (error) {
      throw withCause("Failed to retrieve records from the remote service.", error);
    }
  }

  #sort(entries) {
    return this.#order ? this.#order.sort(entries) : sortByName(entries);
  }

  async create(details) {
    const record = JSON.stringify(cleanRecordObject({ ...details }));
    const answer = this.isLocal
      ? await this.#invoke("store_record", { passwordHashHex: this.#passwordHash, record })
      : await this.#invoke("store_remote_record", { passwordHash: this.#passwordHash, record });
    return parseOrFail("Failed to parse created record content as a JSON object.", () => JSON.parse(answer));
  }

  // originalRecord: the list entry being updated; updatedDetails: the form's record object.
  // Members the form does not carry (the history, the owner member, anything an import
  // brought) stay as they were stored.
  async update(recordId, originalRecord, updatedDetails) {
    const decrypted = await this.#decryptText(originalRecord);
    const merged = parseOrFail(DECRYPTED_PARSE_FAILURE, () => {
      const stored = JSON.parse(decrypted);
      if (updatedDetails.password !== stored.password) {
        stored.passwordHistory ??= [];
        stored.passwordHistory.push({ changed: new Date().toJSON(), password: stored.password });
      }
      return cleanRecordObject(Object.assign(stored, cleanRecordObject({ ...updatedDetails })));
    });
    const record = JSON.stringify(merged);
    const answer = this.isLocal
      ? await this.#invoke("update_record", { passwordHashHex: this.#passwordHash, recordId, record })
      : await this.#invoke("update_remote_record", { passwordHash: this.#passwordHash, recordId, record });
    return parseOrFail("Failed to parse updated record content as a JSON object.", () => JSON.parse(answer));
  }

  delete(recordId) {
    if (this.isLocal) {
      return this.#invoke("delete_record", { recordId });
    }
    // The service checks the owner id, which only the entry's encrypted text holds.
    const entry = this.#records.find((candidate) => candidate.id === recordId);
    return this.#invoke("delete_remote_record", {
      passwordHash: this.#passwordHash,
      record: JSON.stringify(entry),
      recordId,
    });
  }

  // Decryption is local in both modes: the list entry already holds the stored text.
  async decrypt(record) {
    const decrypted = await this.#decryptText(record);
    return parseOrFail(DECRYPTED_PARSE_FAILURE, () => JSON.parse(decrypted));
  }

  #decryptText(record) {
    return this.#invoke("decrypt_record", { passwordHash: this.#passwordHash, record: record.data });
  }
}

export default RecordAPI;
