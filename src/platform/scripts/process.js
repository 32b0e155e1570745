// The process: end it with a status, or start it again.
(() => {
  const platform = window.platform;
  if (!platform || platform.process) return;
  const call = (operation, args) => platform.core.call('process', operation, args);

  platform.process = {
    exit: (code = 0) => call('exit', { code }),
    relaunch: () => call('restart'),
  };
})();
