// The first-run page: has the backend create the store, writes the base settings rows, then
// hands over to the main page. Errors are shown in the page's own error section.

import { invoke, withCause } from "./js/backend.js";
import {
  NONCE_KEY,
  PASSWORD_CHARACTER_SET_KEY,
  PASSWORD_LENGTH_KEY,
  SALT_KEY,
  SERVICE_KEY_KEY,
  SERVICE_URL_KEY,
} from "./js/settings.js";
import {
  DEFAULT_CHARACTER_SET,
  DEFAULT_PASSWORD_LENGTH,
  DEFAULT_SERVICE_URL,
  keepClipboardOnEmptyCopy,
  takePageNotice,
} from "./js/utilities.js";

// The address the first run writes for `service.url` (the settings view offers the same
// constant, from utilities.js).
export { DEFAULT_SERVICE_URL };

const INSERT_CONFIGURATION_SQL = `insert into settings(key, value, sensitive)
values($1, $2, $3)`;

const MAIN_PAGE = "application.html";

function stepSections() {
  return Array.from(document.querySelectorAll(".step-section"));
}

function errorSection() {
  return document.querySelector(".error-section");
}

function getStep(stepNumber) {
  const wanted = Number(stepNumber);
  return stepSections().find((section) => Number.parseInt(section.dataset.order, 10) === wanted) ?? null;
}

function getCurrentStep() {
  return stepSections().filter((section) => !section.classList.contains("is-hidden")).at(-1) ?? null;
}

function hideSteps() {
  for (const section of stepSections()) {
    section.classList.add("is-hidden");
  }
}

function hideError() {
  errorSection()?.classList.add("is-hidden");
}

export function showError(message) {
  const section = errorSection();
  if (!section) {
    console.error("Failed to locate the error section on the page.");
    return;
  }
  console.error(message);
  // As text: the backend's or the plugin's error may hold markup characters.
  section.querySelector(".message-body").textContent = String(message);
  hideSteps();
  section.classList.remove("is-hidden");
}

export function showStep(stepNumber) {
  const step = getStep(stepNumber);
  if (!step) {
    console.error(`Activation of step number ${stepNumber} requested but step section could not be located.`);
    return;
  }
  hideError();
  hideSteps();
  step.classList.remove("is-hidden");
}

export function showNextStep() {
  const current = getCurrentStep();
  if (!current) {
    console.error("Unable to move to the next step. No step section is visible.");
    return;
  }
  const order = Number.parseInt(current.dataset.order, 10);
  if (Number.isNaN(order)) {
    console.error(`Unable to move to the next step. The visible step has no step number ("${current.dataset.order ?? ""}").`);
    return;
  }
  const next = getStep(order + 1);
  if (!next) {
    console.error(`Unable to move to the next step. There is no step after number ${order}.`);
    return;
  }
  hideError();
  current.classList.add("is-hidden");
  next.classList.remove("is-hidden");
}

function baseSettingsRows(settings) {
  return [
    [NONCE_KEY, settings.nonce, 1],
    [SALT_KEY, settings.salt, 1],
    [SERVICE_KEY_KEY, settings.serviceKey, 0],
    [SERVICE_URL_KEY, DEFAULT_SERVICE_URL, 0],
    [PASSWORD_LENGTH_KEY, String(DEFAULT_PASSWORD_LENGTH), 0],
    [PASSWORD_CHARACTER_SET_KEY, DEFAULT_CHARACTER_SET, 0],
  ];
}

async function addBaseSettings(settings) {
  let database = null;
  try {
    // Inside the try: an answer that parsed to no object is a failure to show, not a crash.
    const rows = baseSettingsRows(settings);
    database = await window.platform.sql.load(`sqlite:${settings.database}`);
    for (const values of rows) {
      await database.execute(INSERT_CONFIGURATION_SQL, values);
    }
  } catch (error) {
    // Closed before Restart removes the file, so the next attempt cannot reach the old one
    // through a connection left open here.
    if (database !== null) {
      await database.close().catch((closeError) => console.error(closeError));
    }
    const message = withCause("Error creating base configuration,", error);
    console.error(message);
    showError(message);
    return;
  }
  database.close().catch((closeError) => console.error(closeError));
  window.location.href = MAIN_PAGE;
}

export async function initializeApplication() {
  showStep(3);
  let settings;
  try {
    const answer = await invoke("initialize_application", { salt: "" });
    settings = JSON.parse(answer);
  } catch (error) {
    console.error(error);
    showError(String(error));
    return;
  }
  await addBaseSettings(settings);
}

// The wizard goes back to its welcome step only once no store file remains.
export async function resetProcess() {
  try {
    if (await invoke("has_been_initialized")) {
      await invoke("delete_database");
    }
    showStep(2);
  } catch (error) {
    console.error(error);
    showError(String(error));
  }
}

export async function startPage() {
  for (const button of document.querySelectorAll(".next-button")) {
    button.addEventListener("click", () => showNextStep());
  }
  for (const button of document.querySelectorAll(".initialize-app-button")) {
    button.addEventListener("click", () => initializeApplication());
  }
  for (const button of document.querySelectorAll(".restart-button")) {
    button.addEventListener("click", () => resetProcess());
  }
  // A notice for the user goes on to the main page. The wizard has no session to lose, so after a
  // restart of the page it simply starts again.
  const notice = takePageNotice();
  try {
    if (await invoke("has_been_initialized")) {
      window.location.href = notice === null ? MAIN_PAGE : `${MAIN_PAGE}?notice=${encodeURIComponent(notice)}`;
    } else {
      showNextStep();
    }
  } catch (error) {
    console.error(error);
    showError(String(error));
  }
}

keepClipboardOnEmptyCopy(document);

document.addEventListener("DOMContentLoaded", () => {
  startPage();
});
