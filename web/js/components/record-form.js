// Creates a record or updates one; draws passwords through the backend's generator and offers
// the tags already in use.

import View from "./view.js";
import { RecordAPI } from "../record_api.js";
import { invoke, withCause } from "../backend.js";
import { ModalDialog } from "../utilities/dialog.js";
import {
  CHARACTER_SETS,
  GENERATOR_LENGTH_TEXT,
  MAXIMUM_GENERATED_PASSWORD_LENGTH,
  readGeneratorLength,
  refusedUrlMessage,
  RECORD_TOO_LARGE_TEXT,
  showError,
  showSuccess,
  uniqueAndSortStringList,
} from "../utilities.js";

const template = document.createElement("template");
template.innerHTML = `
<style>
  :host { display: block; height: 100%; }
  slot[name="template"] { display: none; }
</style>
<slot name="form"></slot>
<slot name="modal"></slot>
<slot name="template"></slot>
`;

// Page-state token scopes: the form's submissions (only the latest of an opening may close it)
// and the generator's answers (dropped once the form has been emptied).
const SUBMISSIONS = "record_form.submission";
const GENERATIONS = "record_form.generation";

function isBlank(text) {
  return text.trim() === "";
}

let tagEntryCount = 0;

export default class RecordForm extends View {
  #wired = false;
  #form = null;
  #tagEntryTemplate = null;
  // The two dialogs (ModalDialog), each found by its id.
  #generatorDialog = null;
  #tagSelectorDialog = null;
  // The token of the submission on its way, null when none is.
  #submission = null;
  // The fields' texts as the form was opened: Escape leaves only a form that still holds them.
  #openedContent = null;

  constructor() {
    super();
    this.shadowRoot.append(template.content.cloneNode(true));
  }

  connectedCallback() {
    this.#form = this.querySelector('[slot="form"] form');
    this.#tagEntryTemplate = this.querySelector(':scope > [slot="template"]');
    super.connectedCallback();
    if (this.#wired) {
      return;
    }
    this.#wired = true;
    // "Cancel" and the cross of either dialog only close it.
    this.#generatorDialog = new ModalDialog(this.querySelector(':scope > [slot="modal"]#password_generator_modal'));
    this.#tagSelectorDialog = new ModalDialog(this.querySelector(':scope > [slot="modal"]#tag_selector_modal'));
    this.#wireForm();
    this.#wireGenerator();
    this.#wireTagSelector();
    // A time-out hides the form wherever the user left it; nothing decrypted or generated may
    // stay behind in the hidden markup. Log-out is reached only from the list, after the form
    // has closed, and closing empties it too.
    if (this.hasStateManager) {
      this.stateManager.addTimeOutListener(() => this.clear());
    }
  }

  // The base view would log the activation data, which can hold a decrypted record.
  activated(data = {}) {
    this.#endSubmission();
    this.resetForm();
    const updating = data.action === "update";
    this.#showMode(updating);
    if (updating) {
      if (data.record) {
        this.#populate(data.record);
      } else {
        showError("No record provided to populate the form.");
      }
    }
    this.#openedContent = this.#content();
    this.focusOnShow(() => this.#input("name"));
  }

  // Empties the form and both dialogs; used whenever the form leaves the screen.
  clear() {
    this.#endSubmission();
    this.#openedContent = null;
    if (this.hasStateManager) {
      this.stateManager.supersede(GENERATIONS);
    }
    this.resetForm();
    // The form is leaving the screen: no focus goes back into it.
    this.#generatorDialog?.close({ restoreFocus: false });
    this.#tagSelectorDialog?.close({ restoreFocus: false });
    this.#generatorInput("passwordLength").value = "";
    this.#generatorInput("generatedPassword").value = "";
    this.#tagInput("newTag").value = "";
    this.#tagList().replaceChildren();
  }

  resetForm() {
    for (const input of this.#form.querySelectorAll("input")) {
      input.value = "";
    }
    this.#notes().value = "";
    this.#hideErrors();
  }

  getFormData() {
    const data = {};
    for (const input of this.#form.querySelectorAll("input")) {
      data[input.name] = input.value;
    }
    data.notes = this.#notes().value;
    if (data.tags !== "") {
      data.tags = data.tags.split(", ").map((tag) => tag.trim());
    }
    return data;
  }

  validateFormContents(form = this.#form, ignoredId = undefined) {
    this.#hideErrors(form);
    return (
      this.validateNameField(ignoredId) && this.validatePasswordField() && this.validateURLField()
    );
  }

  // The name must be unique among the listed records; an update ignores its own entry.
  validateNameField(ignoredId = undefined) {
    const name = this.#input("name").value.trim();
    const records = this.stateManager.getValue("records", []) ?? [];
    const taken = records.some(
      (entry) => entry.name === name && String(entry.id) !== String(ignoredId),
    );
    return this.#check("name", name !== "" && !taken);
  }

  validatePasswordField() {
    return this.#check("password", !isBlank(this.#input("password").value));
  }

  validateURLField() {
    const url = this.#input("url");
    return this.#check("url", isBlank(url.value) || url.validity.valid);
  }

  showPasswordGeneratorModal() {
    const length = this.stateManager.getValue("passwordLength", null);
    this.#generatorInput("passwordLength").value = length === null ? "" : String(length);
    // A key that is none of the options leaves the select without a choice.
    this.#generatorInput("characterSet").value = this.stateManager.getValue("passwordCharacterSet", "") ?? "";
    this.#generatorInput("generatedPassword").value = "";
    this.#usePasswordButton().disabled = true;
    this.generatePassword();
    this.#generatorDialog.open(this.#form.querySelector(".open-password-generator"));
  }

  // Each call sends its own command; whichever answer arrives last is what the field shows.
  // A length that is not a whole number from 1 to the maximum marks the field and sends nothing.
  async generatePassword(event = null) {
    event?.preventDefault();
    // A time that was already up ends the session instead: nothing more to generate for.
    if (!this.stateManager.touchApplicationTimeOut()) {
      return;
    }
    const length = readGeneratorLength(this.#generatorInput("passwordLength").value);
    this.#markGeneratorLength(length === null);
    if (length === null) {
      // A password asked for with the old length must not be taken for one of the new.
      this.stateManager.supersede(GENERATIONS);
      this.#generatorInput("generatedPassword").value = "";
      this.#usePasswordButton().disabled = true;
      return;
    }
    const text = CHARACTER_SETS[this.#generatorInput("characterSet").value];
    const token = this.stateManager.token(GENERATIONS);
    try {
      const password = await invoke("select_random_characters", { text, length });
      if (!this.stateManager.isCurrent(token)) {
        return;
      }
      this.#generatorInput("generatedPassword").value = password;
      this.#usePasswordButton().disabled = false;
    } catch (error) {
      if (this.stateManager.isCurrent(token)) {
        showError(withCause("Failed to generate password.", error));
      }
    }
  }

  showTagsModal() {
    const records = this.stateManager.getValue("records", []) ?? [];
    const tags = records.flatMap((entry) => (Array.isArray(entry.tags) ? entry.tags : []));
    // The shared helper makes them unique and drops blank ones; the list itself stands in
    // plain character-code order, upper case before lower case.
    const entries = uniqueAndSortStringList(tags).sort();
    this.#tagList().replaceChildren(...entries.map((tag) => this.#tagEntry(tag, false)));
    this.#tagSelectorDialog.open(this.#input("tags"));
  }

  addTagToTagList() {
    const newTag = this.#tagInput("newTag");
    const tag = newTag.value.trim();
    if (tag === "") {
      return;
    }
    // A tag appears once in a record's tags, compared as the filter compares them (exact
    // text): a tag that is listed already is ticked and put on top instead of listed twice.
    const listed = [...this.#tagList().querySelectorAll(".tag-checkbox")].find((box) => box.value === tag);
    const entry = listed?.closest(".tag-filter-list-entry") ?? this.#tagEntry(tag, true);
    if (listed) {
      listed.checked = true;
    }
    this.#tagList().prepend(entry);
    newTag.value = "";
    newTag.focus();
  }

  #wireForm() {
    const form = this.#form;
    // Enter in a field must not send the page anywhere.
    form.addEventListener("submit", (event) => event.preventDefault());
    form.addEventListener("keydown", (event) => this.#onFormKey(event));
    this.#input("name").addEventListener("input", () =>
      this.validateNameField(Number.parseInt(this.#input("id").value, 10)),
    );
    this.#input("password").addEventListener("input", () => this.validatePasswordField());
    this.#input("url").addEventListener("input", () => this.validateURLField());
    this.#input("tags").addEventListener("click", () => this.showTagsModal());
    // The read-only tag field works as the selector's button.
    this.#input("tags").addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        event.stopPropagation();
        this.showTagsModal();
      }
    });
    form.querySelector(".submit-record-create").addEventListener("click", () => this.#create());
    form.querySelector(".submit-record-update").addEventListener("click", () => this.#update());
    form.querySelector(".cancel-record-form").addEventListener("click", () => this.#leave());
    form.querySelector(".copy-user-name").addEventListener("click", () =>
      this.#copy("userName", "User name copied to clipboard.", "user name"),
    );
    form.querySelector(".copy-password").addEventListener("click", () =>
      this.#copy("password", "Password copied to clipboard.", "password"),
    );
    form.querySelector(".open-url-link").addEventListener("click", () => this.#launch());
    form.querySelector(".open-password-generator").addEventListener("click", () =>
      this.showPasswordGeneratorModal(),
    );
  }

  #markGeneratorLength(wrong) {
    const input = this.#generatorInput("passwordLength");
    const help = this.#generatorDialog.element.querySelector(".generator-length-help");
    input.classList.toggle("is-danger", wrong);
    input.setAttribute("aria-invalid", String(wrong));
    help.textContent = GENERATOR_LENGTH_TEXT;
    help.classList.toggle("is-hidden", !wrong);
  }

  #wireGenerator() {
    const dialog = this.#generatorDialog.element;
    this.#generatorInput("passwordLength").max = String(MAXIMUM_GENERATED_PASSWORD_LENGTH);
    this.#generatorInput("characterSet").addEventListener("change", () => this.generatePassword());
    this.#generatorInput("passwordLength").addEventListener("input", () => this.generatePassword());
    dialog.querySelector(".generate-password-button").addEventListener("click", (event) =>
      this.generatePassword(event),
    );
    this.#usePasswordButton().addEventListener("click", (event) => this.#usePassword(event));
  }

  #wireTagSelector() {
    const dialog = this.#tagSelectorDialog.element;
    dialog.querySelector(".add-tag").addEventListener("click", () => this.addTagToTagList());
    dialog.querySelector(".submit-button").addEventListener("click", () => this.#useSelectedTags());
    // Enter in the new tag's field adds it, as "Add" does; in the emptied field it is the
    // dialog's own Enter ("Use Selected").
    this.#tagInput("newTag").addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing && !isBlank(this.#tagInput("newTag").value)) {
        event.preventDefault();
        this.addTagToTagList();
      }
    });
  }

  // Escape is "Cancel" while the form holds what it was opened with; once anything in it was
  // changed, a stray Escape must not throw the user's work away, and only the Cancel button
  // discards it. Enter in a one-line field is "Create" or "Update", as shown.
  #onFormKey(event) {
    if (event.defaultPrevented || event.isComposing) {
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      if (this.#content() === this.#openedContent) {
        this.#form.querySelector(".cancel-record-form").click();
      }
      return;
    }
    const target = event.target;
    if (event.key !== "Enter" || target.tagName !== "INPUT") {
      return;
    }
    event.preventDefault();
    const submit = [".submit-record-create", ".submit-record-update"]
      .map((selector) => this.#form.querySelector(selector))
      .find((button) => !button.classList.contains("is-hidden"));
    submit?.click();
  }

  #usePassword(event) {
    event.preventDefault();
    if (!this.stateManager.touchApplicationTimeOut()) {
      return;
    }
    const generated = this.#generatorInput("generatedPassword").value;
    if (isBlank(generated)) {
      return;
    }
    this.#input("password").value = generated;
    this.#generatorDialog.close();
    this.validatePasswordField();
  }

  #useSelectedTags() {
    const ticked = [...this.#tagList().querySelectorAll(".tag-checkbox")].filter((box) => box.checked);
    this.#input("tags").value = ticked.map((box) => box.value).join(", ");
    this.#tagSelectorDialog.close();
  }

  async #create() {
    if (this.#submission !== null || !this.validateFormContents(this.#form)) {
      return;
    }
    const details = this.getFormData();
    await this.#send(() => this.#recordAPI().create(details), {
      cause: "Failed to create record.",
      failure: "Unexpected error occurred while creating record.",
      success: "Record successfully created.",
    });
  }

  async #update() {
    if (this.#submission !== null) {
      return;
    }
    const id = Number.parseInt(this.#input("id").value, 10);
    if (Number.isNaN(id)) {
      showError("Record ID is not a valid number.");
      return;
    }
    if (!this.validateFormContents(this.#form, id)) {
      return;
    }
    const details = this.getFormData();
    const records = this.stateManager.getValue("records", []) ?? [];
    const entry = records.find((candidate) => candidate.id === id);
    if (!entry) {
      showError("Record not found.");
      return;
    }
    await this.#send(() => this.#recordAPI().update(id, entry, details), {
      cause: "Failed to update record.",
      failure: "Unexpected error occurred while updating record.",
      success: "Record successfully updated.",
    });
  }

  // One command chain per submission, the action buttons disabled while it is on its way. Its
  // answer closes the form only while the form is still the active view of the same opening and
  // session; a success is still told within the session (the record is stored). A failure leaves
  // the form open with everything the user entered.
  async #send(operation, texts) {
    const state = this.stateManager;
    const token = state.issueToken(SUBMISSIONS);
    this.#submission = token;
    this.#setActionsDisabled(true);
    let failure = null;
    try {
      await operation();
    } catch (error) {
      failure = error;
    }
    const current = state.isCurrent(token) && this.viewSwitcher.activeViewName === this.getAttribute("name");
    if (this.#submission === token) {
      this.#endSubmission();
    }
    if (failure !== null) {
      console.error(withCause(texts.cause, failure));
      if (current) {
        showError(String(failure).includes(RECORD_TOO_LARGE_TEXT) ? RECORD_TOO_LARGE_TEXT : texts.failure);
      }
      return;
    }
    if (current) {
      this.#leave();
    }
    if (state.inSession(token)) {
      showSuccess(texts.success);
    }
  }

  // Forgets the submission on its way (its answer is then no longer the latest) and enables
  // the action buttons again.
  #endSubmission() {
    this.#submission = null;
    if (this.hasStateManager) {
      this.stateManager.supersede(SUBMISSIONS);
    }
    this.#setActionsDisabled(false);
  }

  #setActionsDisabled(disabled) {
    for (const selector of [".submit-record-create", ".submit-record-update"]) {
      const button = this.#form?.querySelector(selector);
      if (button) {
        button.disabled = disabled;
      }
    }
  }

  async #copy(fieldName, message, what) {
    const text = this.#input(fieldName).value;
    if (isBlank(text)) {
      return;
    }
    try {
      await window.platform.clipboard.writeText(text);
    } catch (error) {
      console.error(withCause(`Failed to copy ${what} to the clipboard.`, error));
      showError(`Unexpected error occurred while copying ${what} to the clipboard.`);
      return;
    }
    showSuccess(message);
  }

  async #launch() {
    const url = this.#input("url");
    if (isBlank(url.value) || !url.validity.valid) {
      return;
    }
    const refusal = refusedUrlMessage(url.value);
    if (refusal !== null) {
      showError(refusal);
      return;
    }
    try {
      await invoke("open_url", { url: url.value });
    } catch (error) {
      console.error(withCause("Failed to open record URL.", error));
      showError("Unexpected error occurred while opening record URL.");
    }
  }

  // Closing empties the form, so the list behind it never hides a decrypted record.
  #leave() {
    this.clear();
    this.viewSwitcher.close();
  }

  #recordAPI() {
    const settings = {
      mode: this.stateManager.getValue("mode"),
      passwordHash: this.stateManager.getValue("passwordHash"),
    };
    return new RecordAPI(settings);
  }

  #populate(record) {
    for (const member of ["id", "name", "userName", "password", "url"]) {
      this.#input(member).value = record[member] ?? "";
    }
    this.#notes().value = record.notes ?? "";
    const tags = record.tags;
    this.#input("tags").value = Array.isArray(tags) ? tags.join(", ") : (tags ?? "");
  }

  #showMode(updating) {
    const show = (selector, visible) =>
      this.#form.querySelector(selector).classList.toggle("is-hidden", !visible);
    show(".create-title", !updating);
    show(".submit-record-create", !updating);
    show(".update-title", updating);
    show(".submit-record-update", updating);
  }

  // Shows or hides the field's own error text; answers whether the check passed.
  #check(fieldName, passed) {
    const input = this.#input(fieldName);
    const container = input.closest(".field-container");
    container.querySelector(".help").classList.toggle("is-hidden", passed);
    input.classList.toggle("is-danger", !passed);
    return passed;
  }

  #hideErrors(form = this.#form) {
    for (const help of form.querySelectorAll(".help")) {
      help.classList.add("is-hidden");
    }
    for (const input of form.querySelectorAll("input.is-danger")) {
      input.classList.remove("is-danger");
    }
  }

  #tagEntry(tag, ticked) {
    const entry = this.#tagEntryTemplate.content.firstElementChild.cloneNode(true);
    const checkbox = entry.querySelector(".tag-checkbox");
    const label = entry.querySelector(".tag-label");
    tagEntryCount += 1;
    checkbox.id = `tag_selector_entry_${tagEntryCount}`;
    checkbox.value = tag;
    checkbox.checked = ticked;
    label.htmlFor = checkbox.id;
    label.textContent = tag;
    return entry;
  }


  // Every text the form holds, hidden fields and notes included, as one comparable text.
  #content() {
    return JSON.stringify(Array.from(this.#form.querySelectorAll("input, textarea"), (field) => field.value));
  }

  #input(name) {
    return this.#form.querySelector(`input[name="${name}"]`);
  }

  #notes() {
    return this.#form.querySelector('textarea[name="notes"]');
  }

  #generatorInput(name) {
    return this.#generatorDialog.element.querySelector(`[name="${name}"]`);
  }

  #tagInput(name) {
    return this.#tagSelectorDialog.element.querySelector(`[name="${name}"]`);
  }

  #tagList() {
    return this.#tagSelectorDialog.element.querySelector(".tag-selector-list");
  }

  #usePasswordButton() {
    return this.#generatorDialog.element.querySelector(".submit-button");
  }

}

customElements.define("record-form", RecordForm);
