// SQL access to an existing SQLite file: "sqlite:" followed by its path. Values are bound to
// "$1", "$2", ... in the statement, never spliced into it.
(() => {
  const platform = window.platform;
  if (!platform || platform.sql) return;
  const call = (operation, args) => platform.core.call('sql', operation, args);

  class Database {
    constructor(path) {
      this.path = path;
    }
    // Connects to the file; it must exist already.
    static async load(path) {
      return new Database(await call('load', { db: path }));
    }
    // A handle without connecting; the first statement fails unless load() ran.
    static get(path) {
      return new Database(path);
    }
    execute(query, bindValues = []) {
      return call('execute', { db: this.path, query, values: bindValues });
    }
    select(query, bindValues = []) {
      return call('select', { db: this.path, query, values: bindValues });
    }
    close() {
      return call('close', { db: this.path });
    }
  }

  platform.sql = { Database, load: (path) => Database.load(path) };
})();
