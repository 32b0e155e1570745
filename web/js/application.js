// Main page start-up: the tray icon whose menu brings the hidden window back or ends the program,
// the notice the page was opened with, and the guard that keeps the clipboard through a copy of
// nothing.

import {
  RENDERER_STOPPED_NOTICE,
  RENDERER_STOPPED_TEXT,
  keepClipboardOnEmptyCopy,
  showError,
  takePageNotice,
} from "./utilities.js";

import { invoke } from "./backend.js";
import { exitApplication } from "./exit.js";

function platform() {
  return window.platform;
}

async function findMainWindow() {
  const windows = await platform().window.getAllWindows();
  const main = windows.find((candidate) => candidate.label === "main");
  if (!main) {
    throw new Error("Main window not found.");
  }
  return main;
}

export async function showApplicationClicked() {
  try {
    const main = await findMainWindow();
    await main.show();
  } catch (error) {
    console.error("Error showing application:", error);
  }
}

export async function exitMenuItemClicked() {
  try {
    await exitApplication(findMainWindow);
  } catch (error) {
    console.error("Error updating exit on close:", error);
  }
}

const TRAY_ICON_MENU_OPTIONS = Object.freeze([
  Object.freeze({ id: "show", text: "Open", action: showApplicationClicked }),
  Object.freeze({ id: "exit", text: "Exit", action: exitMenuItemClicked }),
]);

// Once per load of the main page; without a tray the window still hides on close.
export async function initializeTrayIcon() {
  console.log("Application initializing.");
  try {
    await invoke("update_exit_on_close", { exitOnClose: false });
    const menu = await platform().menu.Menu.new({ items: TRAY_ICON_MENU_OPTIONS });
    const icon = await platform().app.defaultWindowIcon();
    const trayIcon = await platform().tray.TrayIcon.new({ icon, menu, menuOnLeftClick: true });
    console.log("Tray icon initialized:", trayIcon);
    return trayIcon;
  } catch (error) {
    console.error("Error initializing tray icon:", error);
    return null;
  }
}

// The page's web process had died and the window opened it again: the session is over.
export function showPageNotice() {
  if (takePageNotice() === RENDERER_STOPPED_NOTICE) {
    showError(RENDERER_STOPPED_TEXT);
  }
}

keepClipboardOnEmptyCopy(document);

document.addEventListener("DOMContentLoaded", () => {
  initializeTrayIcon();
  showPageNotice();
});
