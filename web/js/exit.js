// The one way the page ends the program: the tray's "Exit" and the record list's "Exit" alike.

import { invoke } from "./backend.js";

// The flag goes first: with it still false the window's close below would only hide the window.
// `targetWindow` answers the window to close (or a promise of it); whatever fails is thrown to
// the caller, which says how it is reported.
export async function exitApplication(targetWindow) {
  await invoke("update_exit_on_close", { exitOnClose: true });
  const target = await targetWindow();
  await target.close();
}
