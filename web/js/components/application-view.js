// The record list: the main view once a user has logged in. It lists the records that open
// under the session's key, filters them by name and tags, and offers per record: copy the
// password or the user name, edit, delete and open the site; its main menu leads to the
// settings, the importer, the export, log-out and exit.

import View from "./view.js";
import { RecordAPI, ListMemo } from "../record_api.js";
import { invoke, withCause } from "../backend.js";
import { exitApplication } from "../exit.js";
import {
  PASSWORD_CHARACTER_SET_KEY,
  PASSWORD_LENGTH_KEY,
  SERVICE_KEY_KEY,
  operationModeOf,
} from "../settings.js";
import RecordFilter from "../utilities/record_filter.js";
import {
  IMPORT_FILE_LIMIT_BYTES,
  showError,
  showSuccess,
  uniqueAndSortStringList,
  refusedUrlMessage,
  utf8Length,
} from "../utilities.js";
import { ModalDialog } from "../utilities/dialog.js";

const FILTER_ICON = `<svg viewBox="0 0 512 512" aria-hidden="true"><path d="M487.976 0H24.028C2.71 0-8.047 25.866 7.058 40.971L192 225.941V432c0 7.831 3.821 15.17 10.237 19.662l80 55.98C298.02 518.69 320 507.493 320 487.98V225.941l184.947-184.97C520.021 25.896 509.338 0 487.976 0z"/></svg>`;
const CLEAR_ICON = `<svg viewBox="0 0 512 512" aria-hidden="true"><path d="M256 8C119 8 8 119 8 256s111 248 248 248 248-111 248-248S393 8 256 8zm121.6 313.1c4.7 4.7 4.7 12.3 0 17L338 377.6c-4.7 4.7-12.3 4.7-17 0L256 312l-65.1 65.6c-4.7 4.7-12.3 4.7-17 0L134.4 338c-4.7-4.7-4.7-12.3 0-17l65.6-65-65.6-65.1c-4.7-4.7-4.7-12.3 0-17l39.6-39.6c4.7-4.7 12.3-4.7 17 0l65 65.7 65.1-65.6c4.7-4.7 12.3-4.7 17 0l39.6 39.6c4.7 4.7 4.7 12.3 0 17L312 256l65.6 65.1z"/></svg>`;
const SEARCH_ICON = `<svg viewBox="0 0 512 512" aria-hidden="true"><path d="M505 442.7L405.3 343c-4.5-4.5-10.6-7-17-7H372c27.6-35.3 44-79.7 44-128C416 93.1 322.9 0 208 0S0 93.1 0 208s93.1 208 208 208c48.3 0 92.7-16.4 128-44v16.3c0 6.4 2.5 12.5 7 17l99.7 99.7c9.4 9.4 24.6 9.4 33.9 0l28.3-28.3c9.4-9.4 9.4-24.6.1-34zM208 336c-70.7 0-128-57.2-128-128 0-70.7 57.2-128 128-128 70.7 0 128 57.2 128 128 0 70.7-57.2 128-128 128z"/></svg>`;

const template = document.createElement("template");
template.innerHTML = `
<link rel="stylesheet" href="/css/bulma-1.0.4.min.css">
<style>
  :host { display: flex; flex-direction: column; height: 100%; }
  .app-header {
    position: relative;
    display: flex;
    align-items: center;
    justify-content: space-between;
    gap: 12px;
    padding: 10px 14px 10px 10px;
    border-bottom: 1px solid var(--bulma-border-weak, #D6D9E0);
    background-color: var(--bulma-scheme-main-bis, #fafafa);
    flex: 0 0 auto;
  }
  .header-left { display: flex; align-items: center; flex: 1 1 auto; max-width: 560px; }
  .header-left .field { margin: 0; flex: 1 1 auto; }
  .header-left .control.is-expanded { flex: 1 1 auto; }
  .header-left .button { height: 2.5em; }
  .header-right { display: flex; align-items: center; gap: 14px; }
  .button svg, .icon svg { width: 1em; height: 1em; fill: currentColor; }
  .input-icon { position: absolute; left: 0.75em; top: 50%; transform: translateY(-50%);
    width: 1em; height: 1em; fill: var(--bulma-text-weak, #777); pointer-events: none; z-index: 5; }
  .control.has-search-icon { position: relative; }
  .control.has-search-icon .input { padding-left: 2.4em; }
  .list-area { flex: 1 1 auto; min-height: 0; overflow: hidden; padding: 4px 4px 0 4px; }
  dropdown-menu.app-dropdown-menu { display: block; height: 24px; }
  dropdown-menu-item, dropdown-menu-item-separator { display: block; }
</style>
<header class="app-header">
  <div class="header-left">
    <div class="field has-addons">
      <p class="control is-expanded has-search-icon">
        ${SEARCH_ICON.replace("<svg", '<svg class="input-icon"')}
        <input class="input" type="text" id="recordNameFilter" name="recordNameFilter" placeholder="Filter by name" autocomplete="off" spellcheck="false">
      </p>
      <p class="control">
        <button class="button" type="button" id="open_filter_button" name="open_filter_button" title="Filter by name and tags">${FILTER_ICON}</button>
      </p>
      <p class="control">
        <button class="button" type="button" id="clear_filter_button" name="clear_filter_button" title="Clear the filter">${CLEAR_ICON}</button>
      </p>
    </div>
  </div>
  <div class="header-right">
    <slot name="header_toolbar"></slot>
    <dropdown-menu class="app-dropdown-menu" escapeCloses="true">
      <dropdown-menu-item slot="menuitem" label="Settings" event="settings.open"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Import Records" event="record.file.import"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Export Data\u2026" event="data.export"></dropdown-menu-item>
      <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
      <dropdown-menu-item slot="menuitem" label="Log Out" event="session.logout"></dropdown-menu-item>
      <dropdown-menu-item slot="menuitem" label="Exit" event="application.exit"></dropdown-menu-item>
    </dropdown-menu>
  </div>
</header>
<div class="list-area"><slot name="content"></slot></div>
<slot name="modal"></slot>
`;

const ROW_ACTIONS = [
  "record.password.copy",
  "record.label.clicked",
  "record.username.copy",
  "record.edit",
  "record.delete",
  "record.launch",
];

function exportTooLargeText(bytes) {
  const count = (value) => value.toLocaleString("en-US");
  return `The export was not written: the snapshot would take ${count(bytes)} bytes, more than the ` +
    `${count(IMPORT_FILE_LIMIT_BYTES)} bytes (${IMPORT_FILE_LIMIT_BYTES / (1024 * 1024)} MiB) that an import can read back.`;
}

// Page-state token scopes of this view. A list answer is shown only for the latest list request
// of the session; the entries in `records` are superseded whenever they are emptied (a mode
// change, log-out), which stops a row action that started on them.
const LIST_REQUESTS = "application.list";

function sameFilter(one, other) {
  return (
    one !== null && other !== null && one.nameFilter === other.nameFilter &&
    one.tagFilter.length === other.tagFilter.length && one.tagFilter.every((tag, index) => tag === other.tagFilter[index])
  );
}
const LISTED_ENTRIES = "application.entries";
const SETTINGS_READS = "application.settings";

export default class ApplicationView extends View {
  #wired = false;
  // The mode of the entries in `records` and the rows; null while they are empty.
  #listedMode = null;
  // The deletion on its way, as the token of its request.
  #deletion = null;
  // The two dialogs (ModalDialog), each found by its id.
  #deleteDialog = null;
  #filterDialog = null;
  // Where the focus goes when the view is shown again after a view opened on top of it closes:
  // {row: id} for an edited record, {created: ids listed before} for a creation (the new row,
  // or the "+" button after a Cancel), {element} for the control that opened the other view.
  #returnFocus = null;
  // The row the focus is to land on once the list answers: {row: id} or {created: ids}.
  #pendingRowFocus = null;
  // The position of the row whose deletion was asked for: the focus goes to the row now there.
  #deletedRowIndex = -1;
  // The rows made for the entries of the list shown, by record id: the next list reuses them.
  #rowsById = new Map();
  // The entries the rows were last kept for, and the entries of the rows of the list, in order.
  #rowsListedFor = [];
  #shownEntries = [];
  // The last list answered, which the next answer of the same list takes over.
  #listMemo = new ListMemo();
  // The filter of the rows shown.
  #shownFilter = null;

  constructor() {
    super();
    this.shadowRoot.append(document.importNode(template.content, true));
  }

  connectedCallback() {
    super.connectedCallback();
    if (this.#wired) {
      return;
    }
    this.#wired = true;
    if (this.hasStateManager) {
      this.stateManager.setValue("recordFilter", new RecordFilter());
      // The time-out ends the session behind the user's back: nothing of it may stay in the page.
      this.stateManager.addTimeOutListener(() => this.clearSessionContent());
    }
    this.#wireHeader();
    this.addEventListener("toolbar.tool.activated", (event) => this.#onToolActivated(event));
    this.#mainMenu.addEventListener("menu.item.selected", (event) => this.#onMainMenu(event));
    this.addEventListener("filter.changed", (event) => this.#onFilterChanged(event));
    this.addEventListener("menu.opened", (event) => {
      const row = event.composedPath().find((node) => node.localName === "record-list-item");
      if (row) {
        this.#onRowMenuOpened(row);
      }
    });
    for (const type of ROW_ACTIONS) {
      this.addEventListener(type, (event) => this.#onRowAction(event));
    }
    this.#wireDeleteDialog();
    this.#wireFilterDialog();
  }

  // Lists at once in the mode the page already has (none right after log-in), then reads the
  // settings; a second list load follows only when they name another mode.
  async activated(data = {}) {
    const state = this.stateManager;
    this.#takeFocus(data);
    if (data?.passwordHash !== undefined) {
      state.setValue("passwordHash", data.passwordHash);
    }
    this.#nameFilterInput.value = "";
    state.setValue("recordFilter", new RecordFilter());
    const listedMode = state.getValue("mode");
    // Its failure is shown once the settings confirm the mode it was asked in.
    const firstLoad = this.#loadRecords();
    state.startApplicationTimeOut();
    const token = state.issueToken(SETTINGS_READS);
    let settings;
    try {
      settings = JSON.parse(await invoke("get_standard_settings"));
    } catch (error) {
      if (state.isCurrent(token)) {
        showError(String(error));
        this.#settlePendingFocus();
      }
      return;
    }
    if (!state.isCurrent(token)) {
      return;
    }
    this.#applySettings(settings);
    if (state.getValue("mode") !== listedMode) {
      this.#emptyList();
      await this.reloadRecordList();
      this.#settlePendingFocus();
      return;
    }
    const { token: listToken, error } = await firstLoad;
    if (error !== null && state.isCurrent(listToken)) {
      showError(String(error));
    }
    this.#settlePendingFocus();
  }

  // --- focus ------------------------------------------------------------------------------

  // After log-in the focus is in the filter field; back from another view it goes to the row
  // of the record that was edited or created, else to the control that opened that view.
  #takeFocus(data) {
    const returning = this.#returnFocus;
    this.#returnFocus = null;
    this.#pendingRowFocus = null;
    if (data?.passwordHash !== undefined || returning === null) {
      this.#nameFilterInput.focus();
      return;
    }
    if (returning.element) {
      returning.element.focus();
      return;
    }
    this.#pendingRowFocus = returning;
    this.#nameFilterInput.focus();
  }

  // The row a pending focus names, once the list holds it.
  #pendingRow() {
    const pending = this.#pendingRowFocus;
    if (!pending) {
      return null;
    }
    const index = pending.created
      ? this.#shownEntries.findIndex((entry) => !pending.created.has(String(entry?.id)))
      : this.#indexOfRecord(pending.row);
    return index < 0 ? null : this.recordList?.lineItemAt(index) ?? null;
  }

  // The place in the list of the row of a record id.
  #indexOfRecord(id) {
    return this.#shownEntries.findIndex((entry) => String(entry?.id) === String(id));
  }

  // The activation's list has answered: a creation that stored nothing (Cancel) gives the
  // focus back to the "+" button.
  #settlePendingFocus() {
    const pending = this.#pendingRowFocus;
    this.#pendingRowFocus = null;
    if (pending?.created && this.#pendingRow() === null && this.#focusIsOnFilterField()) {
      this.#createButton?.focus();
    }
  }

  #focusIsOnFilterField() {
    return this.shadowRoot.activeElement === this.#nameFilterInput;
  }

  get #createButton() {
    return this.querySelector('[slot="header_toolbar"] [action="records.create"]');
  }

  #rememberReturn(returnFocus) {
    this.#returnFocus = returnFocus;
  }

  // --- the list ---------------------------------------------------------------------------

  get recordList() {
    return this.querySelector('[name="record_list"]');
  }

  // Loads the list through the record access and rebuilds the rows; a failure of the latest
  // request is shown and the rows stay as they were.
  async reloadRecordList() {
    const { error } = await this.#loadRecords();
    if (error !== null) {
      showError(String(error));
    }
  }

  // Only the answer to the latest list request of the session is shown, and only while the
  // mode it was asked in is still the page's: an earlier answer, or its failure, is dropped.
  // Yields the request's token and the failure to report (null when there is none to report).
  async #loadRecords() {
    const state = this.stateManager;
    const list = this.recordList;
    const mode = state.getValue("mode");
    if (!list || !mode) {
      return { token: null, error: null };
    }
    const token = state.issueToken(LIST_REQUESTS);
    const filter = state.getValue("recordFilter") ?? new RecordFilter();
    const stillLatest = () => state.isCurrent(token) && state.getValue("mode") === mode;
    let records;
    try {
      records = await this.#recordAPI({ memo: this.#listMemo }).getAll();
    } catch (error) {
      return { token, error: stillLatest() ? error : null };
    }
    if (!stillLatest()) {
      // An answer that outlived its session leaves nothing of it behind, in the memo neither.
      if (!state.inSession(token)) {
        this.#listMemo.forget();
      }
      return { token, error: null };
    }
    state.setValue("records", records);
    this.#listedMode = mode;
    // The row that held the focus keeps it, or its new self when its record's row was made again.
    const focusedRow = list.getShownLineItems().find((row) => row.focusedPart);
    const keep = focusedRow ? { id: focusedRow.id, part: focusedRow.focusedPart } : null;
    // Another filter shows its rows from the first, as a list built afresh does.
    const refiltered = !sameFilter(filter, this.#shownFilter);
    this.#shownFilter = filter;
    this.#showRows(records, filter, refiltered);
    this.#placeFocus(keep);
    return { token, error: null };
  }

  // The rows of the entries that the filter lets through, in list order, each made only when the
  // list first needs it (most rows of a long list are never shown). A record that already has a
  // row keeps it (with the entry's name, tags and address flag); only a record new to the list
  // gets a new one. The rows of records no longer listed are let go.
  #showRows(records, filter, fromStart) {
    const entries = records.filter((entry) => filter.matches(entry));
    this.#forgetUnlistedRows(records);
    // The place each row has in this list: an id repeated in one answer gets a row of its own.
    const placed = new Map();
    this.#shownEntries = entries;
    this.recordList.setLineItemSource(entries.length, (index) => this.#rowFor(entries[index], index, placed), { fromStart });
  }

  #rowFor(entry, index, placed) {
    const id = entry?.id;
    let row = this.#rowsById.get(id);
    if (row === undefined) {
      row = this.#newRow();
      this.#rowsById.set(id, row);
    } else if (placed.has(row) && placed.get(row) !== index) {
      row = this.#newRow();
    }
    placed.set(row, index);
    row.record = entry;
    return row;
  }

  #forgetUnlistedRows(records) {
    const last = this.#rowsListedFor;
    this.#rowsListedFor = records;
    if (this.#rowsById.size === 0 || (records.length === last.length && records.every((entry, index) => entry === last[index]))) {
      return;
    }
    const listed = new Set(records.map((entry) => entry?.id));
    for (const id of this.#rowsById.keys()) {
      if (!listed.has(id)) {
        this.#rowsById.delete(id);
      }
    }
  }

  // One listener on the view hears every row's menu open (a listener per row costs as much as
  // the row).
  #newRow() {
    return document.createElement("record-list-item");
  }

  #placeFocus(keep) {
    const pendingRow = this.#pendingRow();
    // The list shows only the rows in its view: the row is scrolled to first, so that it is in
    // the page to take the focus.
    if (pendingRow) {
      this.recordList?.revealLineItem?.(pendingRow);
      pendingRow.focusLabel();
      pendingRow.scrollIntoView?.({ block: "nearest" });
      return;
    }
    const kept = keep && this.recordList?.lineItemAt(this.#indexOfRecord(keep.id));
    if (kept) {
      this.recordList?.revealLineItem?.(kept);
      if (keep.part === "menu") {
        kept.focusMenuButton();
      } else {
        kept.focusLabel();
      }
    }
  }

  #onRowMenuOpened(openedRow) {
    for (const row of this.recordList?.getShownLineItems() ?? []) {
      if (row !== openedRow) {
        row.closeMenu?.();
      }
    }
    this.stateManager.touchApplicationTimeOut();
  }

  // --- session end ------------------------------------------------------------------------

  // What log-out and the time-out both leave behind: no open dialog or menu, no rows, no
  // entries, no tags or filter text of the session.
  clearSessionContent() {
    this.#deletion = null;
    ModalDialog.closeAll();
    this.#mainMenu.close();
    // The rows made so far (asking the list for all of them would make every other one).
    for (const row of this.recordList?.getShownLineItems() ?? []) {
      row.closeMenu?.();
    }
    for (const row of this.#rowsById.values()) {
      row.closeMenu?.();
    }
    this.#emptyList();
    const continueButton = this.#deleteDialog?.confirmButton;
    if (continueButton) {
      continueButton.disabled = false;
      delete continueButton.dataset.recordId;
    }
    this.#nameFilterInput.value = "";
    const filterDialog = this.#filterDialog?.element;
    if (filterDialog) {
      filterDialog.querySelector('[name="nameFilter"]').value = "";
      this.#tagList?.setListEntries([]);
    }
  }

  // No rows and no entries: the list answers and row actions under way are dropped.
  #emptyList() {
    this.recordList?.clearAllLineItems();
    this.#rowsById = new Map();
    this.#rowsListedFor = [];
    this.#shownEntries = [];
    this.#listMemo.forget();
    this.#shownFilter = null;
    this.#listedMode = null;
    if (this.hasStateManager) {
      this.stateManager.supersede(LIST_REQUESTS);
      this.stateManager.supersede(LISTED_ENTRIES);
      this.stateManager.setValue("records", []);
    }
  }

  // --- header and filter ------------------------------------------------------------------

  get #nameFilterInput() {
    return this.shadowRoot.getElementById("recordNameFilter");
  }

  get #mainMenu() {
    return this.shadowRoot.querySelector(".app-dropdown-menu");
  }

  #sendFilterChanged(source, detail) {
    source.dispatchEvent(new CustomEvent("filter.changed", { bubbles: true, composed: true, detail }));
  }

  #wireHeader() {
    const input = this.#nameFilterInput;
    input.addEventListener("input", () => this.#sendFilterChanged(input, { type: "filter.changed.name", name: input.value }));
    const funnel = this.shadowRoot.getElementById("open_filter_button");
    funnel.addEventListener("click", () => this.#sendFilterChanged(funnel, { type: "filter.edited" }));
    const cross = this.shadowRoot.getElementById("clear_filter_button");
    cross.addEventListener("click", () => this.#sendFilterChanged(cross, { type: "filter.clear" }));
  }

  #onFilterChanged(event) {
    event.stopPropagation();
    const detail = event.detail ?? {};
    switch (detail.type) {
      case "filter.changed.name":
        this.stateManager.setValue("recordFilter", new RecordFilter(detail.name ?? ""));
        this.reloadRecordList();
        break;
      case "filter.clear":
        this.#nameFilterInput.value = "";
        this.stateManager.setValue("recordFilter", new RecordFilter());
        this.reloadRecordList();
        break;
      case "filter.edited":
        this.#openFilterDialog();
        break;
      default:
        console.warn("Unknown filter changed event received:", detail);
    }
  }

  // One of the view's own dialogs, by its id.
  #dialogElement(id) {
    return this.querySelector(`:scope > [slot="modal"]#${id}`);
  }

  get #tagList() {
    return this.#filterDialog?.element.querySelector(".multi-select-tag-list") ?? null;
  }

  #allTags() {
    const tags = [];
    for (const entry of this.stateManager.getValue("records", [])) {
      if (Array.isArray(entry?.tags)) {
        tags.push(...entry.tags);
      }
    }
    return uniqueAndSortStringList(tags);
  }

  #openFilterDialog() {
    const tags = this.#allTags();
    this.#tagList?.setListEntries(tags);
    this.#filterDialog?.element.querySelector(".no-tags-hint")?.classList.toggle("is-hidden", tags.length > 0);
    this.#filterDialog?.open(this.shadowRoot.getElementById("open_filter_button"));
  }

  #wireFilterDialog() {
    const dialog = this.#dialogElement("filter_modal");
    if (!dialog) {
      return;
    }
    // "Close" and the cross only close it.
    this.#filterDialog = new ModalDialog(dialog, { restoreFocus: () => this.#nameFilterInput });
    dialog.querySelector(".submit-button")?.addEventListener("click", (event) => {
      event.preventDefault();
      const name = dialog.querySelector('[name="nameFilter"]').value.trim();
      const tags = [...(this.#tagList?.getSelectedEntries() ?? [])];
      this.stateManager.setValue("recordFilter", new RecordFilter(name, tags));
      this.stateManager.touchApplicationTimeOut();
      this.reloadRecordList();
      this.#filterDialog.close();
    });
  }

  // --- tool-bar and main menu -------------------------------------------------------------

  #onToolActivated(event) {
    event.stopPropagation();
    const action = event.detail?.action;
    if (action === "records.create") {
      console.log("Creating record...");
      const listed = this.stateManager.getValue("records", []) ?? [];
      this.#rememberReturn({ created: new Set(listed.map((entry) => String(entry.id))) });
      this.viewSwitcher.open("record_form", { action: "create" });
      this.stateManager.touchApplicationTimeOut();
      return;
    }
    console.warn("Unknown toolbar activation event received:", event.detail);
  }

  async #onMainMenu(event) {
    event.stopPropagation();
    const detail = event.detail ?? {};
    try {
      switch (detail.type) {
        case "settings.open":
          console.log("Opening settings...");
          this.stateManager.touchApplicationTimeOut();
          this.#rememberReturn({ element: this.#mainMenu.triggerButton });
          this.viewSwitcher.open("settings");
          break;
        case "record.file.import":
          console.log("Importing file...");
          this.stateManager.touchApplicationTimeOut();
          this.#rememberReturn({ element: this.#mainMenu.triggerButton });
          this.viewSwitcher.open("record_importer");
          break;
        case "data.export":
          await this.handleExportAllData();
          break;
        case "session.logout":
          this.logOut();
          break;
        case "application.exit":
          await this.#exit();
          break;
        default:
          console.warn("Unknown menu event received:", detail);
      }
    } finally {
      this.stateManager.touchApplicationTimeOut();
    }
  }

  logOut() {
    console.log("Logging out...");
    this.clearSessionContent();
    this.viewSwitcher.reset();
  }

  async #exit() {
    console.log("Exiting application...");
    try {
      await exitApplication(() => window.platform.window.getCurrentWindow());
    } catch (_error) {
      // The window stays open; there is nothing the user could do about it.
    }
  }

  async handleExportAllData() {
    this.stateManager.touchApplicationTimeOut();
    const passwordHash = this.stateManager.getValue("passwordHash");
    if (!passwordHash) {
      showError("Cannot export: session is not active.");
      return;
    }
    try {
      const snapshot = await invoke("export_unlocked_snapshot", { passwordHash });
      const text = JSON.stringify(JSON.parse(snapshot), null, 2);
      // A snapshot that the importer could not read back is no backup: it is refused before
      // anything is asked or written.
      const size = utf8Length(text);
      if (size > IMPORT_FILE_LIMIT_BYTES) {
        showError(exportTooLargeText(size));
        return;
      }
      const path = await window.platform.dialog.save({
        defaultPath: "vantorell-export.json",
        filters: [{ name: "JSON", extensions: ["json"] }],
      });
      if (!path) {
        return;
      }
      await window.platform.fs.writeTextFile(path, text);
      showSuccess("Data exported successfully. The file contains secrets; store it safely.");
    } catch (error) {
      console.error("Export failed:", error);
      showError("Export failed. See console for details.");
    }
  }

  // --- row actions ------------------------------------------------------------------------

  // The entry of the list now shown; none while the entries are of another mode than the page's.
  #findEntry(id) {
    if (this.#listedMode === null || this.#listedMode !== this.stateManager.getValue("mode")) {
      return null;
    }
    return this.stateManager.getValue("records", []).find((entry) => String(entry.id) === String(id)) ?? null;
  }

  #onRowAction(event) {
    event.stopPropagation();
    const id = event.detail?.id;
    switch (event.type) {
      case "record.password.copy":
      case "record.label.clicked":
        return this.#copyPassword(id);
      case "record.username.copy":
        return this.#copyUserName(id);
      case "record.edit":
        return this.#edit(id);
      case "record.delete":
        return this.#requestDelete(id, event.detail?.node);
      case "record.launch":
        return this.#launch(id);
      default:
        return undefined;
    }
  }

  // Finds the entry, restarts the timer and runs `action` on the decrypted record; the texts
  // name what went wrong without any of the record's content.
  async #withDecrypted(id, { notFound, consoleFailure, userFailure }, action) {
    if (!this.stateManager.touchApplicationTimeOut()) {
      return;
    }
    const entry = this.#findEntry(id);
    if (!entry) {
      showError(notFound);
      return;
    }
    const token = this.stateManager.token(LISTED_ENTRIES);
    try {
      const record = await this.#recordAPI().decrypt(entry);
      if (!this.stateManager.isCurrent(token)) {
        return;
      }
      await action(record);
    } catch (error) {
      if (this.stateManager.isCurrent(token)) {
        console.error(withCause(consoleFailure, error));
        showError(userFailure);
      }
    }
  }

  #copyPassword(id) {
    return this.#withDecrypted(id, {
      notFound: "Failed to copy password to the clipboard. Record not found.",
      consoleFailure: "Failed to copy password to the clipboard.",
      userFailure: "Unexpected error occurred while copying password to the clipboard.",
    }, async (record) => {
      // Imported records can carry no password: the clipboard keeps what it held.
      const password = record.password;
      if (typeof password !== "string" || password.trim() === "") {
        showError("No password found for this record.");
        return;
      }
      await window.platform.clipboard.writeText(password);
      showSuccess("Password copied to the clipboard.");
    });
  }

  #copyUserName(id) {
    return this.#withDecrypted(id, {
      notFound: "Failed to copy user name to the clipboard. Record not found.",
      consoleFailure: "Failed to copy user name to the clipboard.",
      userFailure: "Unexpected error occurred while copying user name to the clipboard.",
    }, async (record) => {
      const userName = record.userName;
      if (typeof userName !== "string" || userName.trim() === "") {
        showError("No user name found for this record.");
        return;
      }
      await window.platform.clipboard.writeText(userName);
      showSuccess("User name copied to the clipboard.");
    });
  }

  #launch(id) {
    return this.#withDecrypted(id, {
      notFound: "Failed to open record URL. Record not found.",
      consoleFailure: "Failed to open record URL.",
      userFailure: "Unexpected error occurred while opening record URL.",
    }, async (record) => {
      const refusal = refusedUrlMessage(record.url);
      if (refusal) {
        showError(refusal);
        return;
      }
      await invoke("open_url", { url: record.url });
    });
  }

  #edit(id) {
    return this.#withDecrypted(id, {
      notFound: "Failed to edit record. Record not found.",
      consoleFailure: "Failed to edit record.",
      userFailure: "Unexpected error occurred while editing record.",
    }, async (record) => {
      record.id = String(id);
      this.#rememberReturn({ row: String(id) });
      this.viewSwitcher.open("record_form", { action: "update", record });
    });
  }

  // `row` is the row whose menu asked; the focus goes back to its menu button.
  #requestDelete(id, row = null) {
    if (!this.stateManager.touchApplicationTimeOut()) {
      return;
    }
    const entry = this.#findEntry(id);
    if (!entry) {
      showError("Failed to delete record. Record not found.");
      return;
    }
    this.#deleteDialog.confirmButton.dataset.recordId = String(entry.id);
    this.#deletedRowIndex = this.recordList?.indexOfLineItem(row) ?? -1;
    const opener = row?.hasMenu ? row.menu.triggerButton : undefined;
    this.#deleteDialog.open(opener);
  }

  // After a deletion: the row now in the deleted one's place, else the last, else the filter.
  #rowAfterDeletion() {
    const count = this.recordList?.lineItemCount ?? 0;
    const row = this.recordList?.lineItemAt(Math.min(Math.max(this.#deletedRowIndex, 0), count - 1)) ?? null;
    if (!row) {
      return this.#nameFilterInput;
    }
    // Only a row in view is in the page to take the focus.
    this.recordList.revealLineItem(row);
    return row.label;
  }

  #wireDeleteDialog() {
    const dialog = this.#dialogElement("delete_confirmation_modal");
    if (!dialog) {
      return;
    }
    // "Cancel" and the cross only close it. It opens on "Cancel": an Enter meant for the row's
    // menu must not delete the record for good.
    this.#deleteDialog = new ModalDialog(dialog, {
      restoreFocus: () => this.#rowAfterDeletion(),
      destructive: true,
    });
    const submit = this.#deleteDialog.confirmButton;
    submit?.addEventListener("click", async (event) => {
      event.preventDefault();
      // One deletion per confirmation: a second press while it is on its way does nothing.
      if (this.#deletion !== null || !this.stateManager.touchApplicationTimeOut()) {
        return;
      }
      const id = Number.parseInt(submit.dataset.recordId, 10);
      if (Number.isNaN(id) || id === 0) {
        return;
      }
      const state = this.stateManager;
      if (!this.#findEntry(id)) {
        this.#deleteDialog.close();
        showError("Failed to delete record. Record not found.");
        return;
      }
      const token = state.token(LISTED_ENTRIES);
      this.#deletion = token;
      submit.disabled = true;
      try {
        await this.#recordAPI({ withRecords: true }).delete(id);
        if (state.isCurrent(token)) {
          const { error } = await this.#loadRecords();
          if (error !== null) {
            throw error;
          }
        }
        if (state.inSession(token)) {
          showSuccess("Record successfully deleted.");
          this.#deleteDialog.close();
        }
      } catch (error) {
        if (state.inSession(token)) {
          console.error(withCause("Failed to delete record.", error));
          this.#deleteDialog.close();
          showError("Unexpected error occurred while deleting record.");
        }
      } finally {
        if (this.#deletion === token) {
          this.#deletion = null;
          submit.disabled = false;
        }
      }
    });
  }

  // --- helpers ----------------------------------------------------------------------------

  #applySettings(rows) {
    for (const { key, value } of rows) {
      switch (key) {
        case PASSWORD_LENGTH_KEY:
          this.stateManager.setValue("passwordLength", Number.parseInt(value, 10));
          break;
        case PASSWORD_CHARACTER_SET_KEY:
          this.stateManager.setValue("passwordCharacterSet", value);
          break;
        case SERVICE_KEY_KEY:
          this.stateManager.setValue("mode", operationModeOf(value));
          break;
        default:
          break;
      }
    }
  }

  #recordAPI({ withRecords = false, memo = null } = {}) {
    const settings = {
      mode: this.stateManager.getValue("mode"),
      passwordHash: this.stateManager.getValue("passwordHash"),
      memo,
    };
    if (withRecords) {
      settings.records = this.stateManager.getValue("records", []);
    }
    return new RecordAPI(settings);
  }
}

customElements.define("application-view", ApplicationView);
