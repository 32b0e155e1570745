// Native menus. Item actions stay in the page: the program reports a chosen item by calling
// core.__menuEvent(menuRid, itemId), which runs the action given for that id.
(() => {
  const platform = window.platform;
  if (!platform || platform.menu) return;
  const core = platform.core;
  const actions = new Map(); // menu rid -> Map(item id -> action)
  let serial = 0;

  // Descriptions for the program (id, text, enabled, checked, items) and the actions by id.
  const describe = (items, into) =>
    (items || []).map((item) => {
      if (item === 'Separator' || (item && item.item === 'Separator')) return { item: 'Separator' };
      const id = item.id !== undefined ? String(item.id) : `item-${++serial}`;
      if (typeof item.action === 'function') into.set(id, item.action);
      const out = { id, text: String(item.text ?? '') };
      if (item.enabled !== undefined) out.enabled = Boolean(item.enabled);
      if (item.checked !== undefined) out.checked = Boolean(item.checked);
      if (Array.isArray(item.items)) out.items = describe(item.items, into);
      return out;
    });

  core.__menuEvent = (menuRid, itemId) => {
    const action = actions.get(menuRid)?.get(itemId);
    if (!action) return;
    try {
      const result = action(itemId);
      if (result && typeof result.catch === 'function') result.catch((error) => console.error(error));
    } catch (error) {
      console.error(error);
    }
  };

  class MenuItem {
    constructor(menu, id) {
      this.menu = menu;
      this.id = id;
    }
    call(operation, args = {}) {
      return core.call('menu', operation, { rid: this.menu.rid, id: this.id, ...args });
    }
    text() { return this.call('text'); }
    setText(text) { return this.call('set_text', { text: String(text) }); }
    isEnabled() { return this.call('is_enabled'); }
    setEnabled(value) { return this.call('set_enabled', { value: Boolean(value) }); }
    isChecked() { return this.call('is_checked'); }
    setChecked(value) { return this.call('set_checked', { value: Boolean(value) }); }
    setAccelerator(accelerator) { return this.call('set_accelerator', { accelerator }); }
    setIcon(icon) { return this.call('set_icon', { icon: icon && icon.rid }); }
  }

  class Menu extends core.Resource {
    static async new(options = {}) {
      const pending = new Map();
      const rid = await core.call('menu', 'new', { items: describe(options.items, pending) });
      actions.set(rid, pending);
      return new Menu(rid);
    }
    static async default() {
      return new Menu(await core.call('menu', 'default'));
    }
    call(operation, args = {}) {
      return core.call('menu', operation, { rid: this.rid, ...args });
    }
    add(operation, items, args = {}) {
      const list = Array.isArray(items) ? items : [items];
      if (!actions.has(this.rid)) actions.set(this.rid, new Map());
      return this.call(operation, { items: describe(list, actions.get(this.rid)), ...args });
    }
    append(items) { return this.add('append', items); }
    prepend(items) { return this.add('prepend', items); }
    insert(items, position) { return this.add('insert', items, { position }); }
    items() { return this.call('items'); }
    async get(id) {
      const found = await this.call('get', { id: String(id) });
      return found === null ? null : new MenuItem(this, found);
    }
    remove(item) { return this.call('remove', { id: String(item && item.id !== undefined ? item.id : item) }); }
    removeAt(position) { return this.call('remove_at', { position }); }
    popup() { return this.call('popup'); }
    setAsAppMenu() { return this.call('set_as_app_menu'); }
    setAsWindowMenu() { return this.call('set_as_window_menu'); }
    setAsHelpMenuForNSApp() { return this.call('set_as_help_menu'); }
    setAsWindowsMenuForNSApp() { return this.call('set_as_windows_menu'); }
    close() {
      actions.delete(this.rid);
      return super.close();
    }
  }

  platform.menu = { Menu, MenuItem };
})();
