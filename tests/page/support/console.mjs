// Records what page code writes to the console while a test runs, without printing it.

export function captureConsole() {
  const original = { log: console.log, error: console.error, warn: console.warn };
  const captured = { logs: [], errors: [], warnings: [] };
  console.log = (...args) => captured.logs.push(args);
  console.error = (...args) => captured.errors.push(args);
  console.warn = (...args) => captured.warnings.push(args);
  captured.restore = () => Object.assign(console, original);
  return captured;
}
