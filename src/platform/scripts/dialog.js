// Native dialogs. open() and save() resolve with the chosen path (an array of paths for
// open({multiple: true})), or null when the user cancels; the file operations then admit
// exactly that path.
(() => {
  const platform = window.platform;
  if (!platform || platform.dialog) return;
  const call = (operation, args) => platform.core.call('dialog', operation, args);

  // ask/confirm/message take the message and either a title text or an options object.
  const messageArgs = (message, options) => {
    const opts = typeof options === 'string' ? { title: options } : { ...(options || {}) };
    return { ...opts, message: String(message ?? '') };
  };

  platform.dialog = {
    open: (options = {}) => call('open', options),
    save: (options = {}) => call('save', options),
    ask: (message, options) => call('ask', messageArgs(message, options)),
    confirm: (message, options) => call('confirm', messageArgs(message, options)),
    message: (message, options) => call('message', messageArgs(message, options)),
  };
})();
