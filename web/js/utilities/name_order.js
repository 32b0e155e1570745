// The order of texts in the engine's default locale order (String.prototype.localeCompare
// without locale or options), found for a long list in a fraction of the time one locale
// comparison per pair takes.
//
// Names of printable ASCII characters only, the usual case, get sort keys: each character's
// group (the characters the collator tells apart only beyond its first level, such as a letter
// and its capital, form one group) in the collator's order, a separator below every group, then
// each character's place in its group. Compared as plain text, two keys order as the collator
// orders the names at its first level, and then at the next. The table is made from the
// collator itself, and used only if it orders every text of one and of two printable ASCII
// characters exactly as the collator does; a locale with rules for character sequences or with
// differences at more than one level among these characters (which the keys would misorder)
// fails that check, and its names are compared by the collator alone.

const FIRST = 0x20;
const LAST = 0x7e;
// Key characters: the separator, then groups and places from the one above it.
const SEPARATOR = 0x20;
const KEY_BASE = 0x21;
// Below this many names the plain sort is quick enough, and the table is not made for them.
const KEYED_FROM = 1000;

// undefined: not made yet; null: the collator's order is not the keys' order here.
let table;

function makeTable() {
  const characters = [];
  for (let code = FIRST; code <= LAST; code += 1) {
    characters.push(String.fromCharCode(code));
  }
  const base = new Intl.Collator(undefined, { sensitivity: "base" });
  const sorted = characters.slice().sort((left, right) => left.localeCompare(right));
  const group = new Uint8Array(LAST + 1);
  const place = new Uint8Array(LAST + 1);
  let groupIndex = 0;
  let placeIndex = 0;
  for (let index = 0; index < sorted.length; index += 1) {
    if (index > 0 && base.compare(sorted[index - 1], sorted[index]) !== 0) {
      groupIndex += 1;
      placeIndex = 0;
    } else if (index > 0) {
      placeIndex += 1;
    }
    const code = sorted[index].charCodeAt(0);
    group[code] = KEY_BASE + groupIndex;
    place[code] = KEY_BASE + placeIndex;
  }
  const candidate = { group, place };
  const texts = [...characters];
  for (const first of characters) {
    for (const second of characters) {
      texts.push(first + second);
    }
  }
  const keyed = texts.map((text) => [keyOf(text, candidate), text]);
  keyed.sort((left, right) => (left[0] < right[0] ? -1 : left[0] > right[0] ? 1 : 0));
  for (let index = 1; index < keyed.length; index += 1) {
    // Distinct texts: the collator must find each strictly after the one before.
    if (!(keyed[index - 1][1].localeCompare(keyed[index][1]) < 0)) {
      return null;
    }
  }
  return candidate;
}

// The key of a text of printable ASCII characters; null for any other.
function keyOf(text, { group, place }) {
  if (typeof text !== "string") {
    return null;
  }
  const codes = new Array(2 * text.length + 1);
  codes[text.length] = SEPARATOR;
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (code < FIRST || code > LAST) {
      return null;
    }
    codes[index] = group[code];
    codes[text.length + 1 + index] = place[code];
  }
  return String.fromCharCode.apply(null, codes);
}

function usableTable() {
  if (table === undefined) {
    table = makeTable();
  }
  return table;
}

// The indexes of `names` (texts) in the order of a stable sort by the engine's default locale
// order: equal names keep their order.
export function orderByName(names) {
  const order = names.map((_name, index) => index);
  const keys = names.length >= KEYED_FROM && usableTable() !== null ? names.map((name) => keyOf(name, table)) : null;
  if (keys === null) {
    return order.sort((left, right) => names[left].localeCompare(names[right]) || left - right);
  }
  if (keys.every((key) => key !== null)) {
    // Every name has a key: the engine's own sort of texts, the index appended in two code
    // units (no key is a prefix of another, so it only decides between equal names).
    const tagged = keys.map((key, index) => key + String.fromCharCode(index >>> 16, index & 0xffff));
    tagged.sort();
    return tagged.map((text) => text.charCodeAt(text.length - 2) * 0x10000 + text.charCodeAt(text.length - 1));
  }
  return order.sort((left, right) => {
    const leftKey = keys[left];
    const rightKey = keys[right];
    if (leftKey !== null && rightKey !== null) {
      return leftKey < rightKey ? -1 : leftKey > rightKey ? 1 : left - right;
    }
    return names[left].localeCompare(names[right]) || left - right;
  });
}
