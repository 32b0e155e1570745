// The order of record names: for lists long enough to take the quick path, the same order as the
// plain stable sort by localeCompare, in the default locale and in locales whose collation
// differs from it (one that sorts by code point, ones with rules for letter sequences, one that
// compares accents backwards), with names of printable ASCII only, mixed with others, or none.

import { test, describe } from "node:test";
import assert from "node:assert/strict";

const OriginalCollator = Intl.Collator;
const originalLocaleCompare = String.prototype.localeCompare;

// A fresh copy of the module (its table is made once per page) whose default locale is `locale`.
async function orderByNameIn(locale, copy) {
  const { orderByName } = await import(`../../web/js/utilities/name_order.js?${copy}`);
  return (names) => inLocale(locale, () => orderByName(names));
}

function inLocale(locale, step) {
  if (locale === null) {
    return step();
  }
  const collator = new OriginalCollator(locale);
  Intl.Collator = function (requested, options) {
    return new OriginalCollator(requested ?? locale, options);
  };
  String.prototype.localeCompare = function (other) {
    return collator.compare(String(this), String(other));
  };
  try {
    return step();
  } finally {
    Intl.Collator = OriginalCollator;
    String.prototype.localeCompare = originalLocaleCompare;
  }
}

function plainOrder(names, locale) {
  return inLocale(locale, () =>
    names.map((_name, index) => index).sort((left, right) => names[left].localeCompare(names[right]) || left - right));
}

// Deterministic names: letters of both cases, digits, blanks and punctuation, repeated names and
// names that are prefixes of others.
function names(count, { extra = [] } = {}) {
  let seed = 7;
  const next = (limit) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % limit;
  };
  const alphabet = "aAbBcCdDeEzZ09 -_.,'!/()&+@aahHchCH";
  const made = [];
  for (let index = 0; index < count; index += 1) {
    const length = 1 + next(9);
    let name = "";
    for (let position = 0; position < length; position += 1) {
      name += alphabet[next(alphabet.length)];
    }
    made.push(name);
  }
  made.push("a", "a ", "a-b", "ab", "Ab", "aB", "AB", "a", "", " ", "aa", "Aa", "zz", "ch", "c", "h");
  for (let index = 0; index < extra.length; index += 1) {
    made[(index * 37) % made.length] = extra[index];
  }
  return made;
}

const OTHERS = ["Ærø", "ångström", "Éclair", "école", "naïve", "Ölfilter", "straße", "Ⅻ", "日本", "a\u0301", "\u00e1", "ﬁle", "\u0000x", "tab\there"];

describe("name order", () => {
  const LOCALES = [null, "en-US", "en-US-u-va-posix", "da", "cs", "fr-CA", "sv", "tr"];
  let copy = 0;
  for (const locale of LOCALES) {
    for (const [what, list] of [
      ["printable ASCII names", names(3000)],
      ["ASCII names mixed with others", names(3000, { extra: OTHERS })],
      ["no ASCII name", OTHERS.concat(OTHERS).concat(Array.from({ length: 1200 }, (_, index) => `é${index % 50}ß`))],
      ["a short list", names(20)],
    ]) {
      test(`${locale ?? "the default locale"}: ${what}`, async () => {
        copy += 1;
        const orderByName = await orderByNameIn(locale, `${copy}`);
        assert.deepEqual(orderByName(list), plainOrder(list, locale));
        // A second list, with the table made.
        const reversed = list.slice().reverse();
        assert.deepEqual(orderByName(reversed), plainOrder(reversed, locale));
      });
    }
  }

  test("a long list of printable ASCII names is ordered without one locale comparison per pair", async () => {
    const orderByName = await orderByNameIn("en-US", "counted");
    const list = names(5000);
    orderByName(list);
    let compared = 0;
    const compare = String.prototype.localeCompare;
    String.prototype.localeCompare = function (...args) {
      compared += 1;
      return compare.apply(this, args);
    };
    try {
      assert.deepEqual(orderByName(list), plainOrder(list, null));
    } finally {
      String.prototype.localeCompare = compare;
    }
    assert.ok(compared < 10, `${compared} locale comparisons`);
  });
});
