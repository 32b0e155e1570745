// The store's settings: the remote service, the password generator defaults and the encryption
// settings. Every change is stored at once; the views that depend on a setting read it again
// when they are next activated.

import View from "./view.js";
import { invoke, withCause } from "../backend.js";
import {
  NONCE_KEY,
  PASSWORD_CHARACTER_SET_KEY,
  PASSWORD_LENGTH_KEY,
  SALT_KEY,
  SERVICE_KEY_KEY,
  SERVICE_URL_KEY,
  isBlankServiceKey,
  settingValue,
} from "../settings.js";
import {
  DEFAULT_SERVICE_URL,
  MAXIMUM_GENERATED_PASSWORD_LENGTH,
  MINIMUM_PASSWORD_LENGTH,
  VENDOR_WEB_SITE_URL,
  showError,
  showSuccess,
} from "../utilities.js";

// Page-state token scopes: only the latest settings read of the session fills the view, and a
// revealed text only while no later Reveal, Hide Settings or end of the session came after it.
const LOADS = "settings.load";
const SENSITIVE_READS = "settings.sensitive";

const DEFAULT_LENGTH_TEXT =
  `Enter a whole number from ${MINIMUM_PASSWORD_LENGTH} to ${MAXIMUM_GENERATED_PASSWORD_LENGTH}.`;

const template = document.createElement("template");
template.innerHTML = `
<style>
  .settings-view-container { height: 100vh; overflow: auto; }
</style>
<div class="settings-view-container"><slot name="content"></slot></div>
`;

function show(element, shown) {
  element?.classList.toggle("is-hidden", !shown);
}

// The integer a length field holds, or null when it holds none.
function readInteger(text) {
  const value = Number.parseInt(String(text).trim(), 10);
  return Number.isNaN(value) ? null : value;
}

export default class SettingsView extends View {
  #container = null;
  #wired = false;

  constructor() {
    super();
    this.shadowRoot.append(template.content.cloneNode(true));
  }

  connectedCallback() {
    this.#container = this.querySelector(':scope > [slot="content"]');
    super.connectedCallback();
    if (!this.#wired && this.#container) {
      this.#wired = true;
      this.setUpEventHandlers(this.#container);
      // The view outlives the session it was opened in: at its end (log-out or time-out) nothing
      // it showed may stay in the page, the revealed salt and nonce least of all.
      this.stateManager.addSessionEndListener(() => this.clearView());
    }
  }

  // The view as the page was loaded: the panel hidden, the sensitive part hidden and empty, and
  // every field back to its first value.
  clearView() {
    const container = this.#container;
    this.#hideSensitive(container);
    this.#field("serviceKey").value = "";
    this.#field("serviceURL").value = DEFAULT_SERVICE_URL;
    const length = this.#field("passwordLength");
    length.value = length.defaultValue;
    const characterSet = this.#field("defaultCharacterSet");
    characterSet.value = Array.from(characterSet.options).find((option) => option.defaultSelected)?.value ?? "";
    show(container.querySelector(".create-subscription"), true);
    show(container.querySelector(".end-subscription"), false);
    container.querySelector(".update-encryption-settings").disabled = true;
    this.#checkPasswordLength(container);
    show(this.#find(".settings-panel"), false);
    show(this.#find(".loading-section"), true);
  }

  activated(data = {}) {
    super.activated(data);
    show(this.#find(".settings-panel"), false);
    show(this.#find(".loading-section"), true);
    // The keyboard starts at the view's first control, its close icon.
    this.#find(".close-view-button")?.focus();
    this.loadSettings();
  }

  async loadSettings() {
    const state = this.stateManager;
    const token = state.issueToken(LOADS);
    try {
      const rows = JSON.parse(await invoke("get_standard_settings"));
      if (!state.isCurrent(token)) {
        return;
      }
      // The page state keeps the key under the setting's own name.
      const serviceKey = settingValue(rows, SERVICE_KEY_KEY);
      if (serviceKey !== undefined) {
        state.setValue(SERVICE_KEY_KEY, serviceKey);
      }
      this.populateSettings(rows);
      this.showSettings();
    } catch (error) {
      if (state.isCurrent(token)) {
        showError(withCause("Failed to load setting values.", error));
      }
    }
  }

  populateSettings(rows) {
    const container = this.#container;
    const serviceKey = settingValue(rows, SERVICE_KEY_KEY);
    if (serviceKey !== undefined) {
      this.#field("serviceKey").value = serviceKey;
      // Blank means no service, by the rule that makes the record list local.
      const blank = isBlankServiceKey(serviceKey);
      show(container.querySelector(".create-subscription"), blank);
      show(container.querySelector(".end-subscription"), !blank);
    }
    const serviceURL = settingValue(rows, SERVICE_URL_KEY);
    if (serviceURL !== undefined) {
      this.#field("serviceURL").value = serviceURL;
    }
    container.querySelector(".update-encryption-settings").disabled = true;
    const passwordLength = settingValue(rows, PASSWORD_LENGTH_KEY);
    if (passwordLength !== undefined) {
      this.#field("passwordLength").value = String(readInteger(passwordLength) ?? "");
    }
    const characterSet = settingValue(rows, PASSWORD_CHARACTER_SET_KEY);
    if (characterSet !== undefined) {
      this.#field("defaultCharacterSet").value = characterSet;
    }
    // A length typed before the view was last closed no longer decides the button.
    this.#checkPasswordLength(container);
  }

  showSettings() {
    show(this.#find(".loading-section"), false);
    show(this.#find(".settings-panel"), true);
  }

  async showSensitiveSettings(container, event) {
    event?.preventDefault();
    const state = this.stateManager;
    const token = state.issueToken(SENSITIVE_READS);
    try {
      const rows = JSON.parse(await invoke("get_sensitive_settings"));
      if (!state.isCurrent(token)) {
        return;
      }
      const salt = settingValue(rows, SALT_KEY);
      const nonce = settingValue(rows, NONCE_KEY);
      if (salt === undefined || nonce === undefined) {
        throw new Error(`the ${salt === undefined ? SALT_KEY : NONCE_KEY} setting is missing`);
      }
      this.#field("encryptionSettings").value = `${salt}:${nonce}`;
      // Unchanged, the revealed text is what the store holds already.
      container.querySelector(".update-encryption-settings").disabled = true;
      const hadFocus = this.#holdsFocus(container.querySelector(".reveal-settings"));
      show(container.querySelector(".encryption_settings_reveal"), false);
      show(container.querySelector(".encryption_settings_details"), true);
      // The button that held the focus is gone: the focus goes to the text it revealed.
      if (hadFocus) {
        this.#field("encryptionSettings").focus();
      }
    } catch (error) {
      if (state.isCurrent(token)) {
        showError(withCause("Failed to load sensitive setting values,", error));
      }
    }
  }

  hideSensitiveSettings(container, event) {
    event?.preventDefault();
    const hadFocus = this.#holdsFocus(container.querySelector(".encryption_settings_details"));
    this.#hideSensitive(container);
    // Hidden with the part it was in, the focus would fall to the page's body.
    if (hadFocus) {
      container.querySelector(".reveal-settings").focus();
    }
  }

  #hideSensitive(container) {
    // A Reveal still on its way must not show the text again.
    this.stateManager.supersede(SENSITIVE_READS);
    this.#field("encryptionSettings").value = "";
    show(container.querySelector(".encryption_settings_details"), false);
    show(container.querySelector(".encryption_settings_reveal"), true);
  }

  async updateRemoteServiceSettings(container, event) {
    event?.preventDefault();
    const serviceKey = this.#field("serviceKey").value;
    const serviceUrl = this.#field("serviceURL").value;
    const token = this.stateManager.token();
    try {
      await invoke("update_remote_service_settings", { serviceKey, serviceUrl });
    } catch (error) {
      this.#inSession(token, () => showError(withCause("Failed to update remote service settings.", error)));
      return;
    }
    if (!this.stateManager.inSession(token)) {
      return;
    }
    this.stateManager.setValue(SERVICE_KEY_KEY, serviceKey);
    this.updateSubscriptionButtons(container);
    showSuccess("Remote service settings successfully updated.");
  }

  async updatePasswordGeneratorSettings(container, event) {
    event?.preventDefault();
    const passwordLength = readInteger(this.#field("passwordLength").value);
    const defaultCharacterSet = this.#field("defaultCharacterSet").value;
    const token = this.stateManager.token();
    try {
      await invoke("update_password_generator_settings", { passwordLength, defaultCharacterSet });
    } catch (error) {
      this.#inSession(token, () => showError(withCause("Failed to update password generator settings.", error)));
      return;
    }
    this.#inSession(token, () => showSuccess("Password generator settings successfully updated."));
  }

  async updateEncryptionSettings(container, event) {
    event?.preventDefault();
    const encryptionSettings = this.#field("encryptionSettings").value;
    if (!this.validateEncryptionSettings(encryptionSettings)) {
      showError("Your encryption settings are not valid.");
      return;
    }
    const token = this.stateManager.token();
    try {
      await invoke("update_sensitive_settings", { encryptionSettings });
    } catch (error) {
      this.#inSession(token, () => showError(withCause("Failed to update encryption settings.", error)));
      return;
    }
    if (!this.stateManager.inSession(token)) {
      return;
    }
    this.hideSensitiveSettings(container);
    container.querySelector(".update-encryption-settings").disabled = true;
    showSuccess("Encryption settings successfully updated.");
  }

  // Exactly the empty text means no subscription; blanks are a key the user typed.
  updateSubscriptionButtons(container) {
    const serviceKey = this.stateManager.getValue(SERVICE_KEY_KEY, "");
    const none = serviceKey === "" || serviceKey === null || serviceKey === undefined;
    show(container.querySelector(".create-subscription"), none);
    show(container.querySelector(".end-subscription"), !none);
  }

  // The backend checks the form itself; this only catches a text that cannot be one.
  validateEncryptionSettings(value) {
    return String(value).includes(":");
  }

  setUpEventHandlers(container) {
    this.#field("serviceURL").value = DEFAULT_SERVICE_URL;
    this.#field("passwordLength").max = String(MAXIMUM_GENERATED_PASSWORD_LENGTH);
    const on = (selector, type, handler) => {
      container.querySelector(selector)?.addEventListener(type, handler);
    };
    on(".close-view-button", "click", (event) => {
      event.preventDefault();
      event.currentTarget.dispatchEvent(new CustomEvent("view.close", { bubbles: true }));
    });
    on(".create-subscription", "click", (event) => {
      event.preventDefault();
      this.#openVendorPage("/checkout");
    });
    on(".end-subscription", "click", (event) => {
      event.preventDefault();
      const serviceKey = this.stateManager.getValue(SERVICE_KEY_KEY, "") ?? "";
      this.#openVendorPage(`/unsubscribe?key=${encodeURIComponent(serviceKey)}`);
    });
    on(".update-service-settings", "click", (event) => this.updateRemoteServiceSettings(container, event));
    on('input[name="passwordLength"]', "input", () => this.#checkPasswordLength(container));
    on(".update-password-generator-settings", "click", (event) =>
      this.updatePasswordGeneratorSettings(container, event),
    );
    on(".reveal-settings", "click", (event) => this.showSensitiveSettings(container, event));
    on(".hide-settings", "click", (event) => this.hideSensitiveSettings(container, event));
    on('input[name="encryptionSettings"]', "input", (event) => {
      container.querySelector(".update-encryption-settings").disabled = event.currentTarget.value.trim() === "";
    });
    on(".update-encryption-settings", "click", (event) => this.updateEncryptionSettings(container, event));
  }

  // A disabled Update says why beside the field, as the generator's own length field does.
  #checkPasswordLength(container) {
    const field = this.#field("passwordLength");
    const length = readInteger(field.value);
    // A default above the generator's maximum would open the generator on a refused length.
    const wrong = length === null || length < MINIMUM_PASSWORD_LENGTH || length > MAXIMUM_GENERATED_PASSWORD_LENGTH;
    container.querySelector(".update-password-generator-settings").disabled = wrong;
    const help = container.querySelector(".password-length-help");
    help.textContent = DEFAULT_LENGTH_TEXT;
    help.classList.toggle("is-hidden", !wrong);
    field.classList.toggle("is-danger", wrong);
    field.setAttribute("aria-invalid", String(wrong));
  }

  // Runs `action` only while the session that `token` names goes on: an answer that comes after
  // the session ended shows nothing in a view that has been emptied.
  #inSession(token, action) {
    if (this.stateManager.inSession(token)) {
      action();
    }
  }

  #holdsFocus(element) {
    const active = document.activeElement;
    return active !== null && element !== null && (active === element || element.contains(active));
  }

  async #openVendorPage(path) {
    try {
      await invoke("open_url", { url: `${VENDOR_WEB_SITE_URL}${path}` });
    } catch (error) {
      showError(withCause("No web browser could be opened to show the page.", error));
    }
  }

  #find(selector) {
    return this.#container?.querySelector(selector) ?? null;
  }

  #field(name) {
    return this.#container.querySelector(`[name="${name}"]`);
  }
}

customElements.define("settings-view", SettingsView);
