// The import view: the user picks a file type, a file and what to do with names already in the
// vault; the file's reader turns it into records, which the executor creates one by one while a
// progress bar and a log follow the run.

import View from "./view.js";
import RecordAPI from "../record_api.js";
import ImportReport from "../import_report.js";
import RecordImportExecutor from "../record_import_executor.js";
import { failureText, withCause } from "../backend.js";
import {
  importBitwardenJSONFile,
  importOnePasswordCSVFile,
  importVantorellSnapshotJSONFile,
} from "../imports.js";
import { showError, showSuccess } from "../utilities.js";

const READERS = Object.freeze({
  bitwarden: importBitwardenJSONFile,
  vantorell_snapshot: importVantorellSnapshotJSONFile,
  onepassword_csv: importOnePasswordCSVFile,
});

const template = document.createElement("template");
template.innerHTML = `<style>:host { display: block; }</style><slot name="interface"></slot>`;

// Page-state token scope of the import runs: a run owns the view only while its token is
// current. Close, a new opening and the end of the session supersede it.
const RUNS = "record_importer.run";

// How often a run's log and progress bar are brought up to date. Each frame drawn holds up the
// backend's answers behind it (measured in this window: updating the page every frame made a run
// of creations take two to three times as long, every 200 ms a quarter longer, every 500 ms no
// measurably longer), and twice a second still shows a run moving.
const PROGRESS_INTERVAL_MS = 500;

function extensionFor(fileType) {
  return fileType === "onepassword_csv" ? "csv" : "json";
}

export default class RecordImporter extends View {
  #elements = null;
  // The token of the run whose file is being read; null when none is.
  #reading = null;
  // The run's lines and bar position not yet in the page, the timer and the frame that will
  // bring them, and what is to follow once they are shown.
  #pendingLines = [];
  #pendingPercentage = null;
  #updateTimer = null;
  #frameRequested = false;
  #afterShown = [];

  constructor() {
    super();
    this.shadowRoot.append(template.content.cloneNode(true));
  }

  connectedCallback() {
    const find = (selector) => this.querySelector(selector);
    this.#elements = {
      form: find("#file_importer_form"),
      progress: find("#file_importer_progress"),
      fileType: find("#fileType"),
      duplicateRecords: find("#duplicateRecords"),
      path: find("#importFilePath"),
      openButton: find(".open-file-button"),
      importButton: find(".submit-file-import"),
      closeButtons: Array.from(this.querySelectorAll(".close-file-import")),
      progressBar: find("#file_importer_progress_bar"),
      log: find("#import_log"),
      logTemplate: find("#import_log_template"),
    };
    super.connectedCallback();
    this.#wire();
  }

  get #progressCloseButton() {
    return this.#elements.progress.querySelector(".close-file-import");
  }

  #wire() {
    const elements = this.#elements;
    if (!elements.form) {
      return;
    }
    elements.fileType.addEventListener("change", () => {
      this.#setAccept();
      this.validateImportSettings();
    });
    elements.duplicateRecords.addEventListener("change", () => this.validateImportSettings());
    elements.path.addEventListener("change", () => this.validateImportSettings());
    elements.path.addEventListener("click", () => this.pickFile());
    elements.openButton.addEventListener("click", (event) => {
      event.preventDefault();
      this.pickFile();
    });
    elements.importButton.addEventListener("click", (event) => {
      event.preventDefault();
      this.doImport();
    });
    for (const button of elements.closeButtons) {
      button.addEventListener("click", (event) => {
        event.preventDefault();
        // A run still reading its file ends here: nothing is created after the user left.
        this.#endRun();
        this.viewSwitcher.close();
      });
    }
  }

  activated(data = {}) {
    super.activated(data);
    this.resetInterface();
    // The keyboard starts at the view's first control.
    this.#elements.fileType?.focus();
  }

  // No run owns the view any more. One that is still reading its file ends; one that is creating
  // its records goes on to its end, without writing into the view.
  #endRun() {
    this.#reading = null;
    if (this.hasStateManager) {
      this.stateManager.supersede(RUNS);
    }
  }

  resetInterface() {
    const elements = this.#elements;
    this.#endRun();
    elements.form.classList.remove("is-hidden");
    elements.progress.classList.add("is-hidden");
    elements.path.value = "";
    elements.fileType.value = "bitwarden";
    elements.duplicateRecords.value = "ignore";
    for (const button of elements.closeButtons) {
      button.disabled = false;
    }
    elements.progressBar.value = 0;
    elements.log.replaceChildren();
    this.#pendingLines = [];
    this.#pendingPercentage = null;
    this.#afterShown = [];
    this.#setAccept();
    this.validateImportSettings();
  }

  #setAccept() {
    this.#elements.path.setAttribute("accept", `.${extensionFor(this.#elements.fileType.value)}`);
  }

  validateImportSettings() {
    const valid = this.#elements.path.value.trim() !== "";
    this.#elements.importButton.disabled = !valid || this.#reading !== null;
    return valid;
  }

  async pickFile() {
    // A time that was already up ends the session instead of opening the picker.
    if (!this.stateManager.touchApplicationTimeOut()) {
      return;
    }
    const extension = extensionFor(this.#elements.fileType.value);
    try {
      const path = await window.platform.dialog.open({
        multiple: false,
        directory: false,
        filters: [{ name: "Import File", extensions: [extension] }],
      });
      if (typeof path !== "string") {
        return;
      }
      this.#elements.path.value = path;
      this.#elements.path.dispatchEvent(new Event("change", { bubbles: true }));
    } catch (failure) {
      showError(withCause("Failed to open the import file.", failure));
    }
  }

  doImport() {
    if (this.#reading !== null) {
      return undefined;
    }
    if (!this.validateImportSettings()) {
      showError("Please fill in all the import settings.");
      return undefined;
    }
    return this.runImport();
  }

  async runImport() {
    const elements = this.#elements;
    const report = new ImportReport();
    const reader = READERS[elements.fileType.value];
    const path = elements.path.value;
    const ignoreDuplicates = elements.duplicateRecords.value === "ignore";
    const state = this.stateManager;
    // The run claims the view before the read, so that Close, a new opening or the time-out
    // during a long read ends it. A second press while the file is read would import every
    // record twice.
    const run = state.issueToken(RUNS);
    this.#reading = run;
    this.validateImportSettings();
    let records;
    try {
      records = await reader(path, report);
    } catch (failure) {
      if (state.isCurrent(run)) {
        showError(withCause("Failed to import the file.", failure));
      }
      return;
    } finally {
      if (this.#reading === run) {
        this.#reading = null;
        this.validateImportSettings();
        // Import, disabled during the read, let the focus fall: it is the control to try again.
        if (this.#focusIsLost()) {
          elements.importButton.focus();
        }
      }
    }
    if (!state.isCurrent(run)) {
      console.log("Import run ended before its file was read; nothing is imported.");
      return;
    }

    const passwordHash = state.getValue("passwordHash");
    const recordAPI = new RecordAPI({ mode: state.getValue("mode"), passwordHash });
    const executor = new RecordImportExecutor(
      recordAPI,
      state.getValue("records", []),
      records,
      passwordHash,
      report,
      ignoreDuplicates,
    );
    const owned = (action) => (event) => {
      if (state.isCurrent(run)) {
        action(event);
      }
    };
    executor.addProgressListener(owned((event) => this.#queueProgress(event.detail.percentage)));
    // What the reader wrote (the items it left out among them) came before the view listened.
    for (const line of report.lineItems) {
      this.#queueLogLine(line);
    }
    report.addEventListener("log", owned((event) => this.#queueLogLine(event.detail)));
    // The success is told once the last lines and the full bar are in the page, not before.
    executor.addCompletionListener(owned(() => this.#showNow(owned(() => {
      showSuccess("File records were imported successfully.");
      this.#enableProgressClose();
    }))));

    const focusWasInForm = this.#focusIsLost() || elements.form.contains(document.activeElement);
    elements.form.classList.add("is-hidden");
    this.#progressCloseButton.disabled = true;
    elements.progress.classList.remove("is-hidden");
    // The form's controls are gone; the log is what there is to read, and to scroll by keyboard.
    if (focusWasInForm) {
      elements.log.focus();
    }
    executor.import().catch((failure) => {
      console.error("Import run failed:", failureText(failure));
      owned(() => this.#enableProgressClose())();
    });
  }

  // The run is over: its Close may be used, and takes the focus unless the user put it elsewhere.
  #enableProgressClose() {
    const close = this.#progressCloseButton;
    close.disabled = false;
    if (this.#focusIsLost() || document.activeElement === this.#elements.log) {
      close.focus();
    }
  }

  #focusIsLost() {
    const active = document.activeElement;
    return active === null || active === document.body || active === document.documentElement;
  }

  // A run writes two lines and moves the bar for every record, and each change of the page
  // makes the web engine draw a frame, while the backend's answers to the run wait behind the
  // drawing. So the lines and the bar reach the page together, at most every
  // PROGRESS_INTERVAL_MS, in the next frame after that; the log is then laid out and scrolled to
  // its end once for all the lines of the batch.
  #queueLogLine(detail) {
    this.#pendingLines.push(detail);
    this.#scheduleProgressUpdate();
  }

  #queueProgress(percentage) {
    this.#pendingPercentage = percentage;
    this.#scheduleProgressUpdate();
  }

  #scheduleProgressUpdate() {
    if (this.#updateTimer !== null || this.#frameRequested) {
      return;
    }
    this.#updateTimer = setTimeout(() => {
      this.#updateTimer = null;
      this.#requestFrame();
    }, PROGRESS_INTERVAL_MS);
  }

  // Brings what is pending into the page at the next frame, without waiting for the interval,
  // and runs `then` once it is there.
  #showNow(then) {
    clearTimeout(this.#updateTimer);
    this.#updateTimer = null;
    this.#afterShown.push(then);
    this.#requestFrame();
  }

  #requestFrame() {
    if (this.#frameRequested) {
      return;
    }
    this.#frameRequested = true;
    window.requestAnimationFrame(() => {
      this.#frameRequested = false;
      this.#showProgress();
      for (const then of this.#afterShown.splice(0)) {
        then();
      }
    });
  }

  #showProgress() {
    const { log, logTemplate, progressBar } = this.#elements;
    const lines = this.#pendingLines;
    this.#pendingLines = [];
    if (this.#pendingPercentage !== null) {
      progressBar.value = this.#pendingPercentage;
      this.#pendingPercentage = null;
    }
    if (lines.length === 0) {
      return;
    }
    const batch = document.createDocumentFragment();
    for (const { level, message } of lines) {
      const line = logTemplate.content.firstElementChild.cloneNode(true);
      line.classList.add(`${level}-log-line`);
      line.querySelector("p").textContent = message;
      batch.append(line);
    }
    log.append(batch);
    log.scrollTop = log.scrollHeight;
  }
}

customElements.define("record-importer", RecordImporter);
