import { test } from "node:test";
import assert from "node:assert/strict";
import RecordFilter from "../../web/js/utilities/record_filter.js";

const entry = (name, tags) => ({ data: "c", id: 1, tags, hasURL: false, name });

test("defaults: an empty name and no tags match every entry", () => {
  const filter = new RecordFilter();
  assert.equal(filter.nameFilter, "");
  assert.deepEqual(filter.tagFilter, []);
  for (const record of [entry("x", ""), entry("", ["a"]), entry(null, null)]) {
    assert.equal(filter.matches(record), true);
  }
});

test("matches: name part without regard to case, tags exact, both must hold", () => {
  const cases = [
    // [name filter, tag filter, entry, expected]
    ["BANK", [], entry("my bank account", ""), true],
    ["bank", [], entry("My BANK", ""), true],
    ["bank ", [], entry("my bank", ""), false], // the header's trailing space is kept
    [" bank", [], entry("my bank", ""), true],
    [" bank", [], entry("bank", ""), false], // ...and so is a leading one
    ["ß", [], entry("STRASSE", ""), false],
    ["", ["Work"], entry("a", ["work"]), false], // case counts for tags
    ["", ["work"], entry("a", ["home", "work"]), true],
    ["", ["work", "home"], entry("a", ["home"]), true],
    ["", ["work"], entry("a", ""), false],
    ["", ["work"], entry("a", []), false],
    ["", ["work"], entry("a", null), false],
    ["", ["wor"], entry("a", ["work"]), false],
    ["a", ["work"], entry("alpha", ["work"]), true],
    ["z", ["work"], entry("alpha", ["work"]), false],
    ["a", ["home"], entry("alpha", ["work"]), false],
    ["a", [], entry(null, ""), false],
  ];
  for (const [nameFilter, tagFilter, record, expected] of cases) {
    const filter = new RecordFilter(nameFilter, tagFilter);
    assert.equal(filter.matches(record), expected, JSON.stringify([nameFilter, tagFilter, record.name, record.tags]));
  }
});

test("hasAnyOfTagList: false for an empty list or an entry without tags", () => {
  const filter = new RecordFilter();
  assert.equal(filter.hasAnyOfTagList(entry("a", ["x"]), []), false);
  assert.equal(filter.hasAnyOfTagList(entry("a", ""), ["x"]), false);
  assert.equal(filter.hasAnyOfTagList(entry("a", ["x", "y"]), ["y"]), true);
});
