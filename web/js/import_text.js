// An import file's text, and which of its U+FFFD characters stand where the file's bytes were not
// UTF-8.
//
// The platform's text read turns every byte sequence that is not UTF-8 into U+FFFD, the
// replacement character, as a browser's decoder does; but a file may also hold U+FFFD itself, as
// a valid character (the three bytes EF BF BD), and then nothing was replaced. The two are told
// apart from the file's bytes, read only when the text holds U+FFFD at all: bytes that decode
// strictly hold no replaced text; otherwise each EF BF BD of the file (always a whole character
// of its own: EF starts a sequence and never continues one) is swapped for a stand-in character
// before the bytes are decoded, so that every U+FFFD of that text is one the decoder put in.
// The stand-in travels through the reader's parse and becomes U+FFFD again in the records.

const REPLACEMENT = "\uFFFD";
const REPLACEMENT_BYTES = [0xef, 0xbf, 0xbd];
// Noncharacters, which Unicode keeps out of interchanged text: the first that the file does not
// hold stands in for its own U+FFFD. Each is three bytes in UTF-8, EF B7 90 to EF B7 AF, as long
// as the character it stands in for.
const STAND_IN_COUNT = 32;
const FIRST_STAND_IN = 0xfdd0;

// The records that hold text the decoder replaced.
const replacedRecords = new WeakSet();

export function holdsReplacedText(record) {
  return record !== null && typeof record === "object" && replacedRecords.has(record);
}

function decode(bytes) {
  return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
}

function isStrictUtf8(bytes) {
  try {
    new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function withStandIn(bytes, standInIndex) {
  const marked = Uint8Array.from(bytes);
  for (let index = 0; index + 2 < marked.length; index += 1) {
    if (marked[index] === REPLACEMENT_BYTES[0] && marked[index + 1] === REPLACEMENT_BYTES[1] && marked[index + 2] === REPLACEMENT_BYTES[2]) {
      marked[index + 1] = 0xb7;
      marked[index + 2] = 0x90 + standInIndex;
      index += 2;
    }
  }
  return marked;
}

// The file's text as an import reads it: {text, standIn, replaced}. `replaced` tells whether the
// decoder replaced anything; `standIn` is the character that stands for the file's own U+FFFD in
// `text` (null when none is needed). When the bytes cannot be read, every U+FFFD counts as
// replaced: a warning too many rather than one missing.
export async function readImportText(filePath) {
  const text = await window.platform.fs.readTextFile(filePath);
  if (!text.includes(REPLACEMENT)) {
    return { text, standIn: null, replaced: false };
  }
  let bytes;
  try {
    bytes = await window.platform.fs.readFile(filePath);
  } catch (failure) {
    console.warn("The import file's bytes could not be read; every U+FFFD in it counts as replaced text:", failure);
    return { text, standIn: null, replaced: true };
  }
  if (isStrictUtf8(bytes)) {
    return { text, standIn: null, replaced: false };
  }
  const plain = decode(bytes);
  for (let index = 0; index < STAND_IN_COUNT; index += 1) {
    const standIn = String.fromCharCode(FIRST_STAND_IN + index);
    if (!plain.includes(standIn)) {
      return { text: decode(withStandIn(bytes, index)), standIn, replaced: true };
    }
  }
  return { text: plain, standIn: null, replaced: true };
}

// A text of the file as the user is to see it: the stand-in is U+FFFD again.
export function restoreText(read, text) {
  return read.standIn === null ? text : String(text).replaceAll(read.standIn, REPLACEMENT);
}

// The report as a reader writes to it: its lines show U+FFFD, not the stand-in.
export function readerReport(read, report) {
  if (read.standIn === null) {
    return report;
  }
  return {
    write: (message) => report.write(restoreText(read, message)),
    writeAlert: (message) => report.writeAlert(restoreText(read, message)),
    writeError: (message) => report.writeError(restoreText(read, message)),
  };
}

// Marks each record that holds replaced text, and gives every member name and text its U+FFFD
// back, in place, members in their order, and without recursion (an imported record may nest
// deeply).
export function settleReplacedText(read, records) {
  if (!read.replaced) {
    return records;
  }
  for (const record of records) {
    if (record !== null && typeof record === "object" && settleNode(read, record)) {
      replacedRecords.add(record);
    }
  }
  return records;
}

// Answers whether anything under `root` holds replaced text.
function settleNode(read, root) {
  let replaced = false;
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    const entries = Object.entries(node);
    let renamed = false;
    for (const entry of entries) {
      const [key, value] = entry;
      replaced ||= key.includes(REPLACEMENT);
      renamed ||= restoreText(read, key) !== key;
      if (typeof value === "string") {
        replaced ||= value.includes(REPLACEMENT);
        entry[1] = restoreText(read, value);
      } else if (value !== null && typeof value === "object") {
        pending.push(value);
      }
    }
    if (renamed) {
      for (const [key] of entries) {
        delete node[key];
      }
    }
    for (const [key, value] of entries) {
      node[renamed ? restoreText(read, key) : key] = value;
    }
  }
  return replaced;
}
