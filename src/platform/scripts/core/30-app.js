// The application: its identity, its default window icon, and showing it.
(() => {
  const platform = window.platform;
  if (!platform || platform.app) return;
  const core = platform.core;
  const call = (operation, args) => core.call('app', operation, args);

  platform.app = {
    getName: () => call('name'),
    getVersion: () => call('version'),
    getIdentifier: () => call('identifier'),
    getFrameworkVersion: () => call('framework_version'),
    getBundleType: () => call('bundle_type'),
    show: () => call('show'),
    async defaultWindowIcon() {
      return new platform.image.Image(await call('default_window_icon'));
    },
    // Listeners are accepted; the desktops this program runs on send no application events.
    async onEvent(event, _handler) {
      const id = await call('register_listener', { event });
      return () => call('remove_listener', { event, id });
    },
  };
})();
