// The first view: takes a session password, has the terms of service accepted once per store,
// and starts the session with the key the backend derives from the password.

import View from "./view.js";
import { invoke, withCause } from "../backend.js";
import { MINIMUM_PASSWORD_LENGTH, VENDOR_WEB_SITE_URL, showError } from "../utilities.js";
import { ModalDialog } from "../utilities/dialog.js";

// Page-state token scope of the terms acceptance: only the latest, of this showing of the view,
// may carry the log-in on.
const ACCEPTANCES = "log-in.terms";

const template = document.createElement("template");
template.innerHTML = `<style></style><div class="log-in-view"><slot name="content"></slot></div>`;

export default class LogInView extends View {
  #container = null;
  // The terms dialog (ModalDialog), found by its class.
  #termsDialog = null;
  #wired = false;
  // The acceptance on its way, as its token; null when none is.
  #acceptance = null;

  constructor() {
    super();
    this.shadowRoot.append(template.content.cloneNode(true));
  }

  connectedCallback() {
    this.#container = this.querySelector(':scope > [slot="content"]');
    super.connectedCallback();
    if (!this.#wired) {
      this.#wired = true;
      this.#setUpEventHandlers();
    }
    this.resetView();
  }

  activated(data = {}) {
    super.activated(data);
    this.stateManager.supersede(ACCEPTANCES);
    this.resetView();
    this.loadApplicationSettings();
    this.focusOnShow(() => this.#passwordField);
  }

  get enteredPassword() {
    return this.#passwordField?.value.trim() ?? "";
  }

  get minimumPasswordLength() {
    if (!this.hasStateManager) {
      return MINIMUM_PASSWORD_LENGTH;
    }
    return this.stateManager.getValue("minimumPasswordLength", MINIMUM_PASSWORD_LENGTH);
  }

  // String length counts UTF-16 code units, which is the measure asked for.
  verifySubmittedPassword() {
    return this.enteredPassword.length >= this.minimumPasswordLength;
  }

  async loadApplicationSettings() {
    try {
      const settings = JSON.parse(await invoke("get_application_settings"));
      this.stateManager.setValue("termsAccepted", settings.termsAccepted);
    } catch (error) {
      // The state keeps what it held; without a value the terms are asked for again.
      showError(withCause("Failed to load the application settings.", error));
    }
  }

  onPasswordSubmission(event) {
    event?.preventDefault();
    this.stateManager.touchApplicationTimeOut();
    if (this.verifySubmittedPassword()) {
      this.verifyTermsAcceptance();
    }
  }

  verifyTermsAcceptance() {
    if (this.stateManager.getValue("termsAccepted", "false") === "false") {
      this.requestTermsAcceptance();
    } else {
      this.submitPassword();
    }
  }

  requestTermsAcceptance() {
    if (!this.#termsDialog) {
      console.error("Terms of service modal not found.");
      return;
    }
    this.#termsDialog.open();
  }

  async submitPassword() {
    console.log("Submitting password.");
    const password = this.enteredPassword;
    this.stateManager.touchApplicationTimeOut();
    let passwordHash;
    try {
      passwordHash = await invoke("hash_password", { password });
    } catch (error) {
      // The password stays in the field so that the user can try again.
      showError(withCause("Failed to start the session.", error));
      return;
    }
    this.stateManager.setValue("passwordHash", passwordHash);
    this.resetView();
    this.viewSwitcher.open("application", { passwordHash });
  }

  resetView() {
    if (this.#passwordField) {
      this.#passwordField.value = "";
    }
    if (this.#submitButton) {
      this.#submitButton.disabled = true;
    }
  }

  get #passwordField() {
    return this.#container?.querySelector('input[name="sessionPassword"]') ?? null;
  }

  get #submitButton() {
    return this.#container?.querySelector("#submit_password_button") ?? null;
  }


  // One acceptance per press of Accept, which is disabled while it is on its way. Its answer
  // carries the log-in on only while the dialog is still open in this showing of the view; a
  // dialog cancelled meanwhile stays closed and no session starts.
  async #acceptTerms(event) {
    event.preventDefault();
    event.stopPropagation();
    if (this.#acceptance !== null) {
      return;
    }
    const button = event.currentTarget;
    const state = this.stateManager;
    const token = state.issueToken(ACCEPTANCES);
    this.#acceptance = token;
    button.disabled = true;
    try {
      await invoke("terms_accepted");
      state.setValue("termsAccepted", "true");
    } catch (error) {
      console.warn(withCause("Failed to accept terms of service.", error));
    }
    this.#acceptance = null;
    const dialog = this.#termsDialog;
    const checkBox = dialog?.element.querySelector('input[name="termsAccepted"]');
    button.disabled = !checkBox?.checked;
    if (!state.isCurrent(token) || !dialog?.isOpen) {
      return;
    }
    dialog.close();
    button.dispatchEvent(new CustomEvent("terms.accepted", { bubbles: true }));
  }

  #setUpEventHandlers() {
    const container = this.#container;
    if (!container) {
      console.error(`No content found for view ${this.tagName}.`);
      return;
    }
    const field = this.#passwordField;
    const submit = this.#submitButton;
    const updateSubmit = () => {
      if (submit) {
        submit.disabled = !this.verifySubmittedPassword();
      }
    };
    field?.addEventListener("input", updateSubmit);
    field?.addEventListener("keydown", (event) => {
      if ((event.code || event.key) === "Enter") {
        this.onPasswordSubmission(event);
      }
    });
    this.focusLater(() => this.#passwordField);
    updateSubmit();
    submit?.addEventListener("click", (event) => this.onPasswordSubmission(event));

    const modal = container.querySelector(".terms-of-service-modal");
    if (modal) {
      const accept = modal.querySelector(".submit-button");
      const checkBox = modal.querySelector('input[name="termsAccepted"]');
      checkBox?.addEventListener("change", () => {
        accept.disabled = !checkBox.checked;
      });
      // Escape is Cancel; the focus goes back to the password field or the Submit button.
      this.#termsDialog = new ModalDialog(modal);
      for (const cancel of modal.querySelectorAll(".cancel-modal")) {
        cancel.addEventListener("click", (event) => {
          event.preventDefault();
          // An acceptance still on its way no longer carries the log-in on.
          this.stateManager.supersede(ACCEPTANCES);
          this.#termsDialog.close();
        });
      }
      accept?.addEventListener("click", (event) => this.#acceptTerms(event));
      for (const link of modal.querySelectorAll("a[data-vendor-page]")) {
        link.href = `${VENDOR_WEB_SITE_URL}${link.dataset.vendorPage}`;
      }
    }

    container.querySelector(".settings-button")?.addEventListener("click", (event) => {
      event.preventDefault();
      event.currentTarget.dispatchEvent(
        new CustomEvent("view.open", { bubbles: true, detail: { viewName: "settings" } }),
      );
    });

    this.addEventListener("terms.accepted", () => {
      console.log("Terms of service accepted.");
      this.submitPassword();
    });
  }
}

customElements.define("log-in-view", LogInView);
