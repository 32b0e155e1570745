// Windows by label. close() is a real close request, decided by the program's close rule.
(() => {
  const platform = window.platform;
  if (!platform || platform.window) return;
  const core = platform.core;

  class Window {
    constructor(label) {
      this.label = label;
    }
    static async getAll() {
      const windows = await core.call('window', 'get_all_windows');
      return windows.map((w) => new Window(w.label));
    }
    static async getByLabel(label) {
      return (await Window.getAll()).find((w) => w.label === label) ?? null;
    }
    call(operation, args = {}) {
      return core.call('window', operation, { label: this.label, ...args });
    }
  }

  const operations = {
    show: 'show', close: 'close', hide: 'hide', setTitle: 'set_title', toggleMaximize: 'toggle_maximize',
    isAlwaysOnTop: 'is_always_on_top', isClosable: 'is_closable', isDecorated: 'is_decorated',
    isEnabled: 'is_enabled', isFocused: 'is_focused', isFullscreen: 'is_fullscreen',
    isMaximizable: 'is_maximizable', isMaximized: 'is_maximized', isMinimizable: 'is_minimizable',
    isMinimized: 'is_minimized', isResizable: 'is_resizable', isVisible: 'is_visible',
    innerPosition: 'inner_position', innerSize: 'inner_size', outerPosition: 'outer_position',
    outerSize: 'outer_size', scaleFactor: 'scale_factor', theme: 'theme', title: 'title',
    currentMonitor: 'current_monitor',
  };
  for (const [method, operation] of Object.entries(operations)) {
    Window.prototype[method] = function (...values) {
      return operation === 'set_title' ? this.call(operation, { title: String(values[0] ?? '') }) : this.call(operation);
    };
  }

  platform.window = {
    Window,
    getAllWindows: () => Window.getAll(),
    getCurrentWindow: () => new Window(core.windowLabel),
    availableMonitors: () => core.call('window', 'available_monitors'),
    primaryMonitor: () => core.call('window', 'primary_monitor'),
    monitorFromPoint: (x, y) => core.call('window', 'monitor_from_point', { x, y }),
    cursorPosition: () => core.call('window', 'cursor_position'),
  };
})();
