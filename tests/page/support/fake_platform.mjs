// A stand-in for the page's window.platform that records each call in order and answers from a
// table; an answer that is a function is called with the arguments, a thrown value rejects.

export function fakePlatform(answers = {}) {
  const calls = [];
  const answer = async (name, args) => {
    calls.push([name, args]);
    const value = answers[name];
    return typeof value === "function" ? value(args) : value;
  };
  const platform = {
    calls,
    core: { invoke: (command, args) => answer(command, args) },
    menu: { Menu: { new: (options) => answer("menu.new", options) } },
    app: { defaultWindowIcon: () => answer("app.defaultWindowIcon") },
    tray: { TrayIcon: { new: (options) => answer("tray.new", options) } },
    window: { getAllWindows: () => answer("window.getAllWindows") },
    sql: { load: (url) => answer("sql.load", url) },
  };
  return platform;
}

export function fakeWindow(label, calls) {
  return {
    label,
    show: async () => calls.push([`${label}.show`]),
    close: async () => calls.push([`${label}.close`]),
  };
}
