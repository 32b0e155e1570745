// The store's settings: the remote service, the password generator defaults and the encryption
// settings. Every change is stored at once; the views that depend on a setting read it again
// when they are next activated.

import View from "./view.js";
import { invoke, withCause } from "../backend.js";
import {
  DEFAULT_SERVICE_URL,
  MAXIMUM_GENERATED_PASSWORD_LENGTH,
  MINIMUM_PASSWORD_LENGTH,
  VENDOR_WEB_SITE_URL,
  showError,
  showSuccess,
} from "../utilities.js";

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

function settingValue(records, key) {
  return records.find((record) => record.key === key)?.value;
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
    }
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
    try {
      const records = JSON.parse(await invoke("get_standard_settings"));
      const serviceKey = settingValue(records, "service.key");
      if (serviceKey !== undefined) {
        this.stateManager.setValue("service.key", serviceKey);
      }
      this.populateSettings(records);
      this.showSettings();
    } catch (error) {
      showError(withCause("Failed to load setting values.", error));
    }
  }

  populateSettings(records) {
    const container = this.#container;
    const serviceKey = settingValue(records, "service.key");
    if (serviceKey !== undefined) {
      this.#field("serviceKey").value = serviceKey;
      const blank = serviceKey.trim() === "";
      show(container.querySelector(".create-subscription"), blank);
      show(container.querySelector(".end-subscription"), !blank);
    }
    const serviceURL = settingValue(records, "service.url");
    if (serviceURL !== undefined) {
      this.#field("serviceURL").value = serviceURL;
    }
    container.querySelector(".update-encryption-settings").disabled = true;
    const passwordLength = settingValue(records, "password.length");
    if (passwordLength !== undefined) {
      this.#field("passwordLength").value = String(readInteger(passwordLength) ?? "");
    }
    const characterSet = settingValue(records, "password.character_set");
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
    try {
      const records = JSON.parse(await invoke("get_sensitive_settings"));
      const salt = settingValue(records, "encryption.salt");
      const nonce = settingValue(records, "encryption.nonce");
      if (salt === undefined || nonce === undefined) {
        throw new Error(`the ${salt === undefined ? "encryption.salt" : "encryption.nonce"} setting is missing`);
      }
      this.#field("encryptionSettings").value = `${salt}:${nonce}`;
      // Unchanged, the revealed text is what the store holds already.
      container.querySelector(".update-encryption-settings").disabled = true;
      show(container.querySelector(".encryption_settings_reveal"), false);
      show(container.querySelector(".encryption_settings_details"), true);
    } catch (error) {
      showError(withCause("Failed to load sensitive setting values,", error));
    }
  }

  hideSensitiveSettings(container, event) {
    event?.preventDefault();
    this.#field("encryptionSettings").value = "";
    show(container.querySelector(".encryption_settings_details"), false);
    show(container.querySelector(".encryption_settings_reveal"), true);
  }

  async updateRemoteServiceSettings(container, event) {
    event?.preventDefault();
    const serviceKey = this.#field("serviceKey").value;
    const serviceUrl = this.#field("serviceURL").value;
    try {
      await invoke("update_remote_service_settings", { serviceKey, serviceUrl });
    } catch (error) {
      showError(withCause("Failed to update remote service settings.", error));
      return;
    }
    this.stateManager.setValue("service.key", serviceKey);
    this.updateSubscriptionButtons(container);
    showSuccess("Remote service settings successfully updated.");
  }

  async updatePasswordGeneratorSettings(container, event) {
    event?.preventDefault();
    const passwordLength = readInteger(this.#field("passwordLength").value);
    const defaultCharacterSet = this.#field("defaultCharacterSet").value;
    try {
      await invoke("update_password_generator_settings", { passwordLength, defaultCharacterSet });
    } catch (error) {
      showError(withCause("Failed to update password generator settings.", error));
      return;
    }
    showSuccess("Password generator settings successfully updated.");
  }

  async updateEncryptionSettings(container, event) {
    event?.preventDefault();
    const encryptionSettings = this.#field("encryptionSettings").value;
    if (!this.validateEncryptionSettings(encryptionSettings)) {
      showError("Your encryption settings are not valid.");
      return;
    }
    try {
      await invoke("update_sensitive_settings", { encryptionSettings });
    } catch (error) {
      showError(withCause("Failed to update encryption settings.", error));
      return;
    }
    this.hideSensitiveSettings(container);
    container.querySelector(".update-encryption-settings").disabled = true;
    showSuccess("Encryption settings successfully updated.");
  }

  // Exactly the empty text means no subscription; blanks are a key the user typed.
  updateSubscriptionButtons(container) {
    const serviceKey = this.stateManager.getValue("service.key", "");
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
      const serviceKey = this.stateManager.getValue("service.key", "") ?? "";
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

  #checkPasswordLength(container) {
    const length = readInteger(this.#field("passwordLength").value);
    // A default above the generator's maximum would open the generator on a refused length.
    container.querySelector(".update-password-generator-settings").disabled =
      length === null || length < MINIMUM_PASSWORD_LENGTH || length > MAXIMUM_GENERATED_PASSWORD_LENGTH;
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
