// Images: RGBA pixels with a size, held by the program.
(() => {
  const platform = window.platform;
  if (!platform || platform.image) return;
  const core = platform.core;

  const bytesOf = (data) => Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data);

  class Image extends core.Resource {
    static async new(rgba, width, height) {
      return new Image(await core.call('image', 'new', { rgba: bytesOf(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await core.call('image', 'from_bytes', { bytes: bytesOf(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await core.call('image', 'from_path', { path }));
    }
    async rgba() {
      return new Uint8Array(await core.call('image', 'rgba', { rid: this.rid }));
    }
    size() {
      return core.call('image', 'size', { rid: this.rid });
    }
  }

  platform.image = { Image };
})();
