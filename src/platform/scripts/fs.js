// Files. Every path must be one the window's last open dialog (reading) or save dialog
// (writing) returned; the program refuses any other and touches nothing.
(() => {
  const platform = window.platform;
  if (!platform || platform.fs) return;
  const core = platform.core;
  const call = (operation, args) => core.call('fs', operation, args);
  // UTF-16 units of text per written piece: even as \u escapes (six bytes each) a piece stays
  // below the 4 MiB that the program reads of one message.
  const WRITE_PIECE = 512 * 1024;

  platform.fs = {
    exists: (path) => call('exists', { path }),
    mkdir: (path, options = {}) => call('mkdir', { path, options: { recursive: Boolean(options.recursive) } }),
    readDir: (path) => call('read_dir', { path }),
    readFile: async (path) => new Uint8Array(await call('read_file', { path })),
    readTextFile: (path) => call('read_text_file', { path }),
    // A long text (an export) goes in pieces, each a message well below the bridge's bound; a
    // piece never ends between the two halves of a surrogate pair.
    async writeTextFile(path, data, options = {}) {
      const text = String(data ?? '');
      let append = Boolean(options.append);
      let start = 0;
      let written = null;
      do {
        let end = Math.min(start + WRITE_PIECE, text.length);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
        written = await call('write_text_file', { path, data: text.slice(start, end), options: { append } });
        append = true;
        start = end;
      } while (start < text.length);
      return written;
    },
    // Lines without their terminators, read one call at a time.
    async readTextFileLines(path) {
      const rid = await call('read_text_file_lines', { path });
      let finished = false;
      const finish = () => {
        if (finished) return;
        finished = true;
        core.call('resources', 'close', { rid }).catch(() => {});
      };
      return {
        [Symbol.asyncIterator]() { return this; },
        async next() {
          if (finished) return { done: true, value: undefined };
          const line = await call('read_text_file_lines_next', { rid });
          if (line === null) {
            finish();
            return { done: true, value: undefined };
          }
          return { done: false, value: line };
        },
        async return() {
          finish();
          return { done: true, value: undefined };
        },
      };
    },
  };
})();
