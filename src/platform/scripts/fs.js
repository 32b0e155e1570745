// Files. Every path must be one the window's last open dialog (reading) or save dialog
// (writing) returned; the program refuses any other and touches nothing.
(() => {
  const platform = window.platform;
  if (!platform || platform.fs) return;
  const core = platform.core;
  const call = (operation, args) => core.call('fs', operation, args);

  platform.fs = {
    exists: (path) => call('exists', { path }),
    mkdir: (path, options = {}) => call('mkdir', { path, options: { recursive: Boolean(options.recursive) } }),
    readDir: (path) => call('read_dir', { path }),
    readFile: async (path) => new Uint8Array(await call('read_file', { path })),
    readTextFile: (path) => call('read_text_file', { path }),
    writeTextFile: (path, data, options = {}) =>
      call('write_text_file', { path, data: String(data ?? ''), options: { append: Boolean(options.append) } }),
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
