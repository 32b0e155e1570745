// The import view: the user picks a file type, a file and what to do with names already in the
// vault; the file's reader turns it into records, which the executor creates one by one while a
// progress bar and a log follow the run.

import View from "./view.js";
import RecordAPI from "../record_api.js";
import ImportReport from "../import_report.js";
import RecordImportExecutor from "../record_import_executor.js";
import {
  failureText,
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

function extensionFor(fileType) {
  return fileType === "onepassword_csv" ? "csv" : "json";
}

export default class RecordImporter extends View {
  #elements = null;
  #reading = false;
  // Each run owns the view only while it is the latest: a run left going by a time-out keeps
  // creating its records but no longer writes into a view opened afresh.
  #currentRun = null;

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

  resetInterface() {
    const elements = this.#elements;
    this.#currentRun = null;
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
    this.#setAccept();
    this.validateImportSettings();
  }

  #setAccept() {
    this.#elements.path.setAttribute("accept", `.${extensionFor(this.#elements.fileType.value)}`);
  }

  validateImportSettings() {
    const valid = this.#elements.path.value.trim() !== "";
    this.#elements.importButton.disabled = !valid || this.#reading;
    return valid;
  }

  async pickFile() {
    this.stateManager.touchApplicationTimeOut();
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
      showError(`Failed to open the import file. Cause: ${failureText(failure)}`);
    }
  }

  doImport() {
    if (this.#reading) {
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
    // A second press while the file is still being read would import every record twice.
    this.#reading = true;
    this.validateImportSettings();
    let records;
    try {
      records = await reader(path, report);
    } catch (failure) {
      showError(`Failed to import the file. Cause: ${failureText(failure)}`);
      return;
    } finally {
      this.#reading = false;
      this.validateImportSettings();
    }

    const state = this.stateManager;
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
    const run = {};
    this.#currentRun = run;
    const owned = (action) => (event) => {
      if (this.#currentRun === run) {
        action(event);
      }
    };
    executor.addProgressListener(owned((event) => {
      elements.progressBar.value = event.detail.percentage;
    }));
    report.addEventListener("log", owned((event) => this.#appendLogLine(event.detail)));
    executor.addCompletionListener(owned(() => {
      showSuccess("File records were imported successfully.");
      this.#progressCloseButton.disabled = false;
    }));

    elements.form.classList.add("is-hidden");
    this.#progressCloseButton.disabled = true;
    elements.progress.classList.remove("is-hidden");
    executor.import().catch((failure) => {
      console.error("Import run failed:", failureText(failure));
      owned(() => {
        this.#progressCloseButton.disabled = false;
      })();
    });
  }

  #appendLogLine({ level, message }) {
    const line = this.#elements.logTemplate.content.firstElementChild.cloneNode(true);
    line.classList.add(`${level}-log-line`);
    line.querySelector("p").textContent = message;
    const log = this.#elements.log;
    log.append(line);
    log.scrollTop = log.scrollHeight;
  }
}

customElements.define("record-importer", RecordImporter);
