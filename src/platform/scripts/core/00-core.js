// The page's platform object and its bridge to the program. An answer comes back as the object
// {ok: true, value} (the value handed over as it is, never as text to parse) and a refusal as
// the JSON text {"ok": false, "error": "<text>"}; a failure rejects with the text itself (a plain
// string, never an Error), so that pages can write `... Cause: ${error}`.
(() => {
  if (typeof window.platform === 'object' && window.platform !== null) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vantorell;

  const asText = (error) =>
    typeof error === 'string' ? error
      : (error && typeof error.message === 'string') ? error.message
      : String(error);

  const send = (message) => {
    if (!channel) return Promise.reject('The platform bridge is not available in this page.');
    let posted;
    try {
      posted = channel.postMessage(JSON.stringify(message));
    } catch (error) {
      return Promise.reject(asText(error));
    }
    return Promise.resolve(posted).then(
      (reply) => {
        let answer = reply;
        if (typeof reply === 'string') {
          try {
            answer = JSON.parse(reply);
          } catch {
            throw 'Malformed answer from the program.';
          }
        }
        if (answer && answer.ok === true) return answer.value;
        throw answer && typeof answer.error === 'string' ? answer.error : 'Malformed answer from the program.';
      },
      (error) => { throw asText(error); });
  };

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
