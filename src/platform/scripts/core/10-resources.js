// Platform objects the page holds by number (menus, tray icons, images, line readers) and
// their release.
(() => {
  const platform = window.platform;
  if (!platform || platform.resources) return;
  const core = platform.core;

  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    // Releases the program's side of this object; the page should not use it afterwards.
    close() {
      return core.call('resources', 'close', { rid: this.rid });
    }
  }

  core.Resource = Resource;
  platform.resources = { Resource, close: (rid) => core.call('resources', 'close', { rid }) };
})();
