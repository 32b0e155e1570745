// The page's one way to call the backend, and the one way to say why something failed.

// Sends a command through the bridge; the promise is answered once, with the command's answer
// or its rejection (the backend's error text).
export function invoke(command, args = {}) {
  return window.platform.core.invoke(command, args);
}

// A failure's text as the web engine writes it: an error object as its type, a colon and its
// message ("SyntaxError: ..."), a rejection of the bridge as the text it already is. Never
// throws, whatever was thrown.
export function failureText(failure) {
  try {
    return String(failure);
  } catch {
    return Object.prototype.toString.call(failure);
  }
}

// The cause chain: "<sentence> Cause: <failure's text>". The failure may itself be such a text,
// so the chain reads from the outermost step down to what went wrong first.
export function withCause(sentence, failure) {
  return `${sentence} Cause: ${failureText(failure)}`;
}
