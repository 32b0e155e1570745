// Helpers of the importer tests: files the page may read, a silenced console, and one reader run
// gathered into a single value that a table of cases can compare.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { runInThisContext } from "node:vm";
import { repositoryRoot } from "./dom.mjs";

// The page's CSV parser, the same file its script tag loads, run in node's own realm rather than
// the DOM's: there it parses about three times faster, which the long damaged-file runs need.
export function installFastPapa() {
  const file = resolve(repositoryRoot, "node_modules/papaparse/papaparse.min.js");
  runInThisContext(readFileSync(file, "utf8"), { filename: file });
  window.Papa = globalThis.Papa;
}

// The page reads only what the platform admits; here every named file is admitted and any other
// path is refused with the platform's text. A file is its text, or its bytes (a Uint8Array),
// which the text read decodes as the platform does, each sequence that is not UTF-8 becoming
// U+FFFD; {bytes, unreadableBytes: true} is a file whose bytes cannot be read as such.
export function installFiles(files) {
  const reads = [];
  const file = (path) => {
    if (!Object.hasOwn(files, path)) {
      throw `Not allowed: path ${path}`;
    }
    const content = files[path];
    return typeof content === "string" ? { bytes: new TextEncoder().encode(content), text: content } : {
      bytes: content.bytes ?? content,
      text: new TextDecoder("utf-8", { ignoreBOM: true }).decode(content.bytes ?? content),
      unreadableBytes: content.unreadableBytes === true,
    };
  };
  window.platform = {
    ...(window.platform ?? {}),
    fs: {
      readTextFile: async (path) => {
        reads.push(path);
        return file(path).text;
      },
      readFile: async (path) => {
        reads.push(path);
        const { bytes, unreadableBytes } = file(path);
        if (unreadableBytes) {
          throw "The file is too large to be read as bytes.";
        }
        return Uint8Array.from(bytes);
      },
    },
  };
  return reads;
}

// A file's bytes from texts and single bytes: a number in `parts` is one byte as it stands (one
// that is not UTF-8, say), a text is its UTF-8.
export function bytesOf(...parts) {
  const chunks = parts.map((part) => (typeof part === "number" ? Uint8Array.of(part) : new TextEncoder().encode(part)));
  const bytes = new Uint8Array(chunks.reduce((total, chunk) => total + chunk.length, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return bytes;
}

// Every console method the page writes with, collected instead of printed.
export function silenceConsole() {
  const methods = ["log", "info", "warn", "error"];
  const original = Object.fromEntries(methods.map((name) => [name, console[name]]));
  const written = [];
  for (const name of methods) {
    console[name] = (...args) => written.push([name, ...args]);
  }
  written.restore = () => Object.assign(console, original);
  return written;
}

// Runs one reader on one file: {records} or {failure: the failure's text}, and the report's lines
// as [level, message].
export async function readWith(reader, text, ImportReport, path = "/home/user/export.file") {
  installFiles({ [path]: text });
  const report = new ImportReport();
  try {
    const records = await reader(path, report);
    return { records, lines: report.lineItems.map(({ level, message }) => [level, message]) };
  } catch (failure) {
    return { failure: String(failure), lines: report.lineItems.map(({ level, message }) => [level, message]) };
  }
}

// The shared folder of real exports sits beside the clone (../shared/samples from the repository);
// VANTORELL_SAMPLES names it where a checkout lives elsewhere.
export const samplesFolder = process.env.VANTORELL_SAMPLES || resolve(repositoryRoot, "..", "shared", "samples");

export function sampleFiles() {
  if (!existsSync(samplesFolder)) {
    return null;
  }
  return readdirSync(samplesFolder)
    .filter((name) => /\.(json|csv)$/.test(name))
    .sort()
    .map((name) => ({ name, text: readFileSync(resolve(samplesFolder, name), "utf8") }));
}
