// The page's platform object and its bridge to the program. The program puts a channel on the
// main frame of its own pages, and on no other frame; this script takes it before any script of
// the page runs and removes it from the window, so that only the calls below reach it. A call
// resolves with its value as it is (a text as a page string, a file's bytes as an ArrayBuffer,
// never as text to parse) and a failure rejects with the text itself (a plain string, never an
// Error), so that pages can write `... Cause: ${error}`.
(() => {
  if (typeof window.platform === 'object' && window.platform !== null) return;
  const channel = typeof window.__vantorellChannel === 'function' ? window.__vantorellChannel : null;
  delete window.__vantorellChannel;
  // Taken now: a page script that replaces them later does not see the calls.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PagePromise = Promise;
  // An answer that comes as the JSON text of its value (the others: a text, or bytes).
  const JSON_VALUE = 0;

  const asText = (error) =>
    typeof error === 'string' ? error
      : (error && typeof error.message === 'string') ? error.message
      : String(error);

  const send = (message) => new PagePromise((resolve, reject) => {
    if (!channel) {
      reject('The platform bridge is not available in this page.');
      return;
    }
    const answer = (value, form) => {
      try {
        resolve(form === JSON_VALUE ? parse(value) : value);
      } catch {
        reject('Malformed answer from the program.');
      }
    };
    try {
      channel(stringify(message), answer, reject);
    } catch (error) {
      reject(asText(error));
    }
  });

  const core = {
    // One application command: resolves with its JSON answer, rejects with its error text.
    invoke(name, args = {}) {
      return send({ kind: 'invoke', name, args: args === undefined ? {} : args });
    },
    // One platform operation of a group, checked by the program against its access table.
    call(group, operation, args = {}) {
      return send({ kind: 'call', group, operation, args: args === undefined ? {} : args });
    },
    windowLabel: typeof window.__platformWindowLabel === 'string' ? window.__platformWindowLabel : 'main',
  };

  window.platform = { core };
})();
