// Tray icons: an icon with a menu in the desktop's notification area.
(() => {
  const platform = window.platform;
  if (!platform || platform.tray) return;
  const core = platform.core;
  const ridOf = (object) => (object && typeof object === 'object' ? object.rid : object);

  class TrayIcon extends core.Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async new(options = {}) {
      const args = { menuOnLeftClick: options.menuOnLeftClick !== false };
      if (options.id !== undefined) args.id = String(options.id);
      if (options.icon !== undefined) args.icon = ridOf(options.icon);
      if (options.menu !== undefined) args.menu = ridOf(options.menu);
      if (options.title !== undefined) args.title = String(options.title);
      if (options.tooltip !== undefined) args.tooltip = String(options.tooltip);
      const made = await core.call('tray', 'new', args);
      return new TrayIcon(made.rid, made.id);
    }
    static async getById(id) {
      const rid = await core.call('tray', 'get_by_id', { id: String(id) });
      return rid === null ? null : new TrayIcon(rid, String(id));
    }
    static removeById(id) {
      return core.call('tray', 'remove_by_id', { id: String(id) });
    }
    call(operation, args = {}) {
      return core.call('tray', operation, { rid: this.rid, ...args });
    }
    setIcon(icon) { return this.call('set_icon', { icon: ridOf(icon) }); }
    setIconAsTemplate(value) { return this.call('set_icon_as_template', { value: Boolean(value) }); }
    setMenu(menu) { return this.call('set_menu', { menu: ridOf(menu) }); }
    setShowMenuOnLeftClick(value) { return this.call('set_show_menu_on_left_click', { value: Boolean(value) }); }
    setTempDirPath(path) { return this.call('set_temp_dir_path', { path }); }
    setTitle(title) { return this.call('set_title', { title: String(title ?? '') }); }
    setTooltip(tooltip) { return this.call('set_tooltip', { tooltip: String(tooltip ?? '') }); }
    setVisible(visible) { return this.call('set_visible', { visible: Boolean(visible) }); }
  }

  platform.tray = { TrayIcon };
})();
