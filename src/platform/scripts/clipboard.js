// The clipboard: write text, or clear it. Reading is refused by the program.
(() => {
  const platform = window.platform;
  if (!platform || platform.clipboard) return;
  const call = (operation, args) => platform.core.call('clipboard', operation, args);

  platform.clipboard = {
    writeText: (text) => call('write_text', { text: String(text ?? '') }),
    clear: () => call('clear'),
    readText: () => call('read_text'),
  };
})();
