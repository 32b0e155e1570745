import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { RecordAPI, ListMemo, cleanRecordObject, sortByName } from "../../web/js/record_api.js";
import { fakePlatform } from "./support/fake_platform.mjs";

const KEY = "ab".repeat(32);

// The bridge's call function of the shared fake platform: it records each call and answers from
// a table (a function is called with the arguments, a thrown value becomes the rejection).
function bridge(answers) {
  const platform = fakePlatform(answers);
  return { calls: platform.calls, invoke: platform.core.invoke };
}

function api(mode, answers, records = []) {
  const fake = bridge(answers);
  return { fake, records: new RecordAPI({ mode, passwordHash: KEY, records }, fake.invoke) };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("expected a rejection");
}

const entry = (id, name, extra = {}) => ({ data: `cipher-${id}`, id, tags: "", hasURL: false, name, ...extra });

describe("cleanRecordObject", () => {
  test("drops id and passwordCopy, keeps everything else in place, returns the same object", () => {
    const object = { id: "4", name: "n", passwordCopy: "", password: "p", vantorell: { ownerId: "o" } };
    assert.equal(cleanRecordObject(object), object);
    assert.deepEqual(Object.keys(object), ["name", "password", "vantorell"]);
  });
});

describe("getAll", () => {
  const listed = [entry(3, "beta"), entry(1, "Alpha"), entry(7, "beta"), entry(2, "alpha"), entry(5, "beta")];
  const modes = [
    { mode: "local", command: "get_local_records_for_password", answer: JSON.stringify({ records: listed }) },
    { mode: "remote", command: "get_remote_records_for_password", answer: JSON.stringify(listed) },
  ];
  for (const { mode, command, answer } of modes) {
    test(`${mode}: one ${command} call; sorted by name, equal names in the backend's order`, async () => {
      const { fake, records } = api(mode, { [command]: answer });
      const sorted = await records.getAll();
      assert.deepEqual(fake.calls, [[command, { passwordHash: KEY }]]);
      // Equal names keep the backend's order: 3, 7, 5 for "beta".
      assert.deepEqual(
        sorted.map(({ id }) => id),
        [...listed].sort((a, b) => a.name.localeCompare(b.name)).map(({ id }) => id),
      );
      assert.deepEqual(sorted.filter(({ name }) => name === "beta").map(({ id }) => id), [3, 7, 5]);
    });
  }

  test("an entry without a text name sorts as the empty text instead of failing the list", async () => {
    const { records } = api("local", {
      get_local_records_for_password: JSON.stringify({ records: [entry(1, "b"), entry(2, null), entry(3, "a")] }),
    });
    assert.deepEqual((await records.getAll()).map(({ id }) => id), [2, 3, 1]);
  });

  const failures = [
    { mode: "local", answer: () => { throw "Error retrieving record data. Cause: disk I/O error"; },
      text: "Error retrieving record data. Cause: disk I/O error" },
    { mode: "local", answer: "not json", text: /^Failed to parse record list content as a JSON object\. Cause: .+/ },
    { mode: "local", answer: "[]", text: /^Failed to parse record list content as a JSON object\. Cause: .+/ },
    { mode: "remote", answer: () => { throw "Remote service returned an error, service may be offline."; },
      text: "Failed to retrieve records from the remote service. Cause: Remote service returned an error, service may be offline." },
    { mode: "remote", answer: '{"records": []}',
      text: /^Failed to retrieve records from the remote service\. Cause: Failed to parse record list content as a JSON object\. Cause: .+/ },
  ];
  for (const { mode, answer, text } of failures) {
    for (const memo of [null, new ListMemo()]) {
      test(`${mode}: ${typeof answer === "function" ? "a rejection" : JSON.stringify(answer)} rejects with its text${memo ? " (with a memo)" : ""}`, async () => {
        const command = mode === "local" ? "get_local_records_for_password" : "get_remote_records_for_password";
        const fake = bridge({ [command]: answer });
        const records = new RecordAPI({ mode, passwordHash: KEY, memo }, fake.invoke);
        // Twice: a failed answer is not kept.
        await rejection(records.getAll());
        const error = await rejection(records.getAll());
        assert.equal(typeof error, "string");
        if (text instanceof RegExp) assert.match(error, text);
        else assert.equal(error, text);
      });
    }
  }

  test("a memo kept between lists gives each list as parsing and sorting it does", async () => {
    const answers = [
      listed,
      // the same list again, as the same text and as another text of the same entries
      listed,
      "spaced",
      // renamed, reordered by the backend, shorter, longer, empty, a name that is not a text
      [entry(3, "beta"), entry(1, "zeta"), entry(7, "beta"), entry(2, "alpha"), entry(5, "beta")],
      [entry(7, "beta"), entry(3, "beta"), entry(1, "zeta"), entry(2, "alpha"), entry(5, "beta")],
      [entry(7, "beta"), entry(3, "beta")],
      [entry(7, "beta"), entry(3, "beta"), entry(9, "Beta"), entry(4, "b\u00e9ta")],
      [entry(7, "beta"), entry(3, null), entry(9, "Beta"), entry(4, "b\u00e9ta")],
      // the same entries with other data: the new data is listed
      [entry(7, "beta", { data: "new-7" }), entry(3, null), entry(9, "Beta"), entry(4, "b\u00e9ta")],
      [],
      listed,
    ];
    for (const mode of ["local", "remote"]) {
      const memo = new ListMemo();
      let text;
      const records = new RecordAPI({ mode, passwordHash: KEY, memo }, async () => text);
      let previous = listed;
      for (const entries of answers) {
        const listedNow = entries === "spaced" ? previous : entries;
        const body = mode === "local" ? { records: listedNow } : listedNow;
        text = entries === "spaced" ? JSON.stringify(body, null, 1) : JSON.stringify(body);
        assert.deepEqual(await records.getAll(), sortByName(structuredClone(listedNow)));
        previous = listedNow;
      }
    }
  });

  test("the same answer again is neither parsed nor sorted; changing the list given does not change the memo", async () => {
    const memo = new ListMemo();
    const text = JSON.stringify({ records: listed });
    const records = new RecordAPI({ mode: "local", passwordHash: KEY, memo }, async () => text);
    const first = await records.getAll();
    first.reverse();
    const compare = String.prototype.localeCompare;
    const parse = JSON.parse;
    let calls = 0;
    String.prototype.localeCompare = function (...args) {
      calls += 1;
      return compare.apply(this, args);
    };
    JSON.parse = (...args) => {
      calls += 1;
      return parse(...args);
    };
    let again;
    try {
      again = await records.getAll();
    } finally {
      String.prototype.localeCompare = compare;
      JSON.parse = parse;
    }
    assert.equal(calls, 0);
    assert.deepEqual(again, sortByName(structuredClone(listed)));
    memo.forget();
    assert.deepEqual(await records.getAll(), again);
  });
});

describe("create", () => {
  const modes = [
    { mode: "local", command: "store_record", key: "passwordHashHex" },
    { mode: "remote", command: "store_remote_record", key: "passwordHash" },
  ];
  for (const { mode, command, key } of modes) {
    test(`${mode}: ${command} with ${key} and the compact record without id and passwordCopy`, async () => {
      const written = { id: 8, data: "c", hasURL: true, name: "n" };
      const { fake, records } = api(mode, { [command]: JSON.stringify(written) });
      const details = { id: "", name: "n", userName: "u", password: "p", passwordCopy: "", url: "https://x", tags: ["a", "b"], notes: "" };
      assert.deepEqual(await records.create(details), written);
      assert.deepEqual(fake.calls, [[command, {
        [key]: KEY,
        record: '{"name":"n","userName":"u","password":"p","url":"https://x","tags":["a","b"],"notes":""}',
      }]]);
    });
  }

  test("a rejection passes unchanged; an answer that is not JSON names the created record", async () => {
    const refused = api("local", { store_record: () => { throw "Error writing record data. Cause: full"; } });
    assert.equal(await rejection(refused.records.create({ name: "n" })), "Error writing record data. Cause: full");
    const garbled = api("remote", { store_remote_record: "{" });
    assert.match(await rejection(garbled.records.create({ name: "n" })),
      /^Failed to parse created record content as a JSON object\. Cause: .+/);
  });
});

describe("update", () => {
  const stored = {
    name: "Bank", userName: "me", password: "old-password", url: "", tags: "", notes: "",
    passwordHistory: [{ changed: "2026-01-01T00:00:00.000Z", password: "older" }],
    vantorell: { ownerId: "7f1b2c3d-0000-4000-8000-000000000001" },
    extra: { kept: true },
  };
  const original = entry(12, "Bank", { data: "stored-cipher" });
  const form = (password) => ({ id: "12", name: "Bank 2", userName: "me", password, passwordCopy: "", url: "", tags: ["t"], notes: "n", added: 1 });
  const modes = [
    { mode: "local", command: "update_record", key: "passwordHashHex" },
    { mode: "remote", command: "update_remote_record", key: "passwordHash" },
  ];
  const answer = JSON.stringify({ id: 12, data: "new-cipher", hasURL: false, name: "Bank 2" });
  for (const { mode, command, key } of modes) {
    for (const [change, password, historyLength] of [["unchanged", "old-password", 1], ["changed", "new-password", 2]]) {
      test(`${mode}, password ${change}: decrypt, merge, ${command}; ${historyLength - 1} new history entry`, async () => {
        const { fake, records } = api(mode, { decrypt_record: JSON.stringify(stored), [command]: answer });
        const before = Date.now();
        assert.deepEqual(await records.update(12, original, form(password)), JSON.parse(answer));
        assert.deepEqual(fake.calls[0], ["decrypt_record", { passwordHash: KEY, record: "stored-cipher" }]);
        const [name, args] = fake.calls[1];
        assert.equal(name, command);
        assert.deepEqual(Object.keys(args), [key, "recordId", "record"]);
        assert.equal(args[key], KEY);
        assert.equal(args.recordId, 12);
        const sent = JSON.parse(args.record);
        // Members keep their stored places; the new one comes last; id and passwordCopy are gone.
        assert.deepEqual(Object.keys(sent), [
          "name", "userName", "password", "url", "tags", "notes", "passwordHistory", "vantorell", "extra", "added",
        ]);
        assert.equal(sent.name, "Bank 2");
        assert.equal(sent.password, password);
        assert.deepEqual(sent.vantorell, stored.vantorell);
        assert.deepEqual(sent.extra, { kept: true });
        assert.equal(sent.passwordHistory.length, historyLength);
        assert.deepEqual(sent.passwordHistory[0], stored.passwordHistory[0]);
        if (historyLength === 2) {
          const added = sent.passwordHistory[1];
          assert.deepEqual(Object.keys(added), ["changed", "password"]);
          assert.equal(added.password, "old-password");
          assert.match(added.changed, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
          assert.ok(Date.parse(added.changed) >= before - 1);
        }
        assert.equal(args.record, JSON.stringify(sent));
      });
    }
  }

  test("a record without a history gets one holding the replaced password", async () => {
    const { fake, records } = api("local", {
      decrypt_record: JSON.stringify({ name: "n", password: "first" }),
      update_record: answer,
    });
    await records.update(3, entry(3, "n"), { name: "n", password: "second" });
    assert.deepEqual(JSON.parse(fake.calls[1][1].record).passwordHistory.map(({ password }) => password), ["first"]);
  });

  const failures = [
    { what: "a decrypt rejection", answers: { decrypt_record: () => { throw "Failed to decrypt record string."; } },
      text: "Failed to decrypt record string." },
    { what: "decrypted text that is not JSON", answers: { decrypt_record: "{bad" },
      text: /^Failed to parse decrypted record content as a JSON object\. Cause: .+/ },
    { what: "a decrypted null that cannot be merged", answers: { decrypt_record: "null" },
      text: /^Failed to parse decrypted record content as a JSON object\. Cause: .+/ },
    { what: "an update rejection", answers: { decrypt_record: "{}", update_remote_record: () => { throw "Failed to update the record in the remote service."; } },
      text: "Failed to update the record in the remote service." },
    { what: "an update answer that is not JSON", answers: { decrypt_record: "{}", update_remote_record: "" },
      text: /^Failed to parse updated record content as a JSON object\. Cause: .+/ },
  ];
  for (const { what, answers, text } of failures) {
    test(`${what} rejects with its text and sends no further command`, async () => {
      const { fake, records } = api("remote", answers);
      const error = await rejection(records.update(1, entry(1, "n"), { password: "p" }));
      if (text instanceof RegExp) assert.match(error, text);
      else assert.equal(error, text);
      assert.ok(fake.calls.length <= 2);
    });
  }
});

describe("delete and decrypt", () => {
  test("local delete sends only the id", async () => {
    const { fake, records } = api("local", { delete_record: 4 });
    assert.equal(await records.delete(4), 4);
    assert.deepEqual(fake.calls, [["delete_record", { recordId: 4 }]]);
  });

  test("remote delete sends the listed entry with that id as compact JSON", async () => {
    const listed = [entry(4, "a", { tags: ["x"] }), entry(9, "b")];
    const { fake, records } = api("remote", { delete_remote_record: 9 }, listed);
    await records.delete(9);
    assert.deepEqual(fake.calls, [["delete_remote_record", { passwordHash: KEY, record: JSON.stringify(listed[1]), recordId: 9 }]]);
  });

  for (const mode of ["local", "remote"]) {
    test(`${mode}: decrypt goes to decrypt_record with the entry's data and parses the record`, async () => {
      const { fake, records } = api(mode, { decrypt_record: '{"name":"n","password":"p"}' });
      assert.deepEqual(await records.decrypt(entry(2, "n")), { name: "n", password: "p" });
      assert.deepEqual(fake.calls, [["decrypt_record", { passwordHash: KEY, record: "cipher-2" }]]);
    });
  }

  test("decrypt: a rejection passes unchanged, a text that is not JSON names the decrypted record", async () => {
    const refused = api("local", { decrypt_record: () => { throw "Failed to decrypt record string."; } });
    assert.equal(await rejection(refused.records.decrypt(entry(1, "n"))), "Failed to decrypt record string.");
    const garbled = api("local", { decrypt_record: "nope" });
    assert.match(await rejection(garbled.records.decrypt(entry(1, "n"))),
      /^Failed to parse decrypted record content as a JSON object\. Cause: .+/);
  });
});
