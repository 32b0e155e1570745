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

// What the list view keeps of the last list answered, for one session: the answer's text, its
// entries sorted, and their order. A filter keystroke asks the backend for the list again and
// mostly gets the same one: the same text gives the same entries without parsing or sorting, a
// list with the same ids and names in the same order takes over the order in linear time.
// Anything else is parsed and sorted as without it.
export class ListMemo {
  #command = null;
  #answer = null;
  #sorted = [];
  #ids = [];
  #names = [];
  #order = [];

  // The sorted entries of `answer` to `command`; `entriesOf` parses the answer's text.
  entries(command, answer, entriesOf) {
    if (typeof answer !== "string" || command !== this.#command || answer !== this.#answer) {
      const sorted = this.#sort(entriesOf(answer));
      this.#command = command;
      this.#answer = answer;
      this.#sorted = sorted;
    }
    return this.#sorted.slice();
  }

  forget() {
    this.#command = null;
    this.#answer = null;
    this.#sorted = [];
    this.#ids = [];
    this.#names = [];
    this.#order = [];
  }

  #sort(entries) {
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
  #memo;
  #invoke;

  // settings: {mode, passwordHash, records (deletions only: the current list entries), memo (the
  // ListMemo of the list view, optional)}; invoke: the command bridge's call function
  // (command, args) -> Promise.
  constructor(settings = {}, invoke = backend.invoke) {
    this.#mode = settings.mode;
    this.#passwordHash = settings.passwordHash;
    this.#records = settings.records ?? [];
    this.#memo = settings.memo ?? null;
    this.#invoke = invoke;
  }

  get isLocal() {
    return this.#mode === LOCAL_MODE;
  }

  async getAll() {
    if (this.isLocal) {
      const command = "get_local_records_for_password";
      const answer = await this.#invoke(command, { passwordHash: this.#passwordHash });
      return parseOrFail("Failed to parse record list content as a JSON object.", () =>
        this.#entries(command, answer, (text) => JSON.parse(text).records),
      );
    }
    // Remote: every failure of the list, the command's own rejection included, names the service.
    try {
      const command = "get_remote_records_for_password";
      const answer = await this.#invoke(command, { passwordHash: this.#passwordHash });
      return parseOrFail("Failed to parse record list content as a JSON object.", () =>
        this.#entries(command, answer, (text) => JSON.parse(text)),
      );
    } catch (error) {
      throw withCause("Failed to retrieve records from the remote service.", error);
    }
  }

  #entries(command, answer, entriesOf) {
    return this.#memo ? this.#memo.entries(command, answer, entriesOf) : sortByName(entriesOf(answer));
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
