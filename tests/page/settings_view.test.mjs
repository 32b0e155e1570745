import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { captureConsole } from "./support/console.mjs";
import { FakeClock } from "./support/fake_clock.mjs";
import { loadMainPage, settle, heldAnswer, typeInto } from "./support/main_page.mjs";

const page = await loadMainPage();
const { VENDOR_WEB_SITE_URL, DEFAULT_SERVICE_URL } = await import("../../web/js/utilities.js");

const SALT = "6a".repeat(22);
const NONCE = "0c".repeat(12);

function standardRows({ serviceKey = "", serviceUrl = "https://records.example.com", length = "16", set = "alphanumeric_upper" } = {}) {
  return JSON.stringify([
    { id: 3, key: "service.key", value: serviceKey },
    { id: 4, key: "service.url", value: serviceUrl },
    { id: 5, key: "password.length", value: length },
    { id: 6, key: "password.character_set", value: set },
  ]);
}
const SENSITIVE = JSON.stringify([
  { id: 1, key: "encryption.nonce", value: NONCE },
  { id: 2, key: "encryption.salt", value: SALT },
]);

let clock;
let output;
let switcher;
let view;

const part = (selector) => view.querySelector(selector);
const field = (name) => part(`[name="${name}"]`);
const shown = (selector) => !part(selector).classList.contains("is-hidden");
const messages = () => page.notifications.map(({ status, text }) => [status, text]);

async function openSettings(answers = {}) {
  switcher = page.mount({ get_application_settings: "{}", get_standard_settings: standardRows(), ...answers });
  view = switcher.querySelector("settings-view");
  await settle();
  page.notifications.length = 0;
  switcher.open("settings");
  await settle();
}

async function click(selector) {
  part(selector).click();
  await settle();
}

beforeEach(() => {
  clock = new FakeClock().install();
  output = captureConsole();
});
afterEach(() => {
  output.restore();
  clock.uninstall();
});

describe("settings view: loading", () => {
  test("only the indicator shows until the settings arrive, then the fields hold them", async () => {
    const held = heldAnswer();
    await openSettings({ get_standard_settings: held });
    assert.equal(shown(".loading-section"), true);
    assert.equal(shown(".settings-panel"), false);
    assert.equal(field("serviceURL").value, DEFAULT_SERVICE_URL, "the page's default until loaded");
    held.pending[0].resolve(standardRows({ serviceKey: "k-1" }));
    await settle();
    assert.equal(shown(".loading-section"), false);
    assert.equal(shown(".settings-panel"), true);
    assert.deepEqual(
      ["serviceKey", "serviceURL", "passwordLength", "defaultCharacterSet"].map((name) => field(name).value),
      ["k-1", "https://records.example.com", "16", "alphanumeric_upper"],
    );
    assert.equal(switcher.stateManager.getValue("service.key"), "k-1");
    assert.equal(part(".update-encryption-settings").disabled, true);
    assert.deepEqual(messages(), []);
  });

  test("the indicator is eight triangles in #b60524, a second each, an eighth of a second apart", async () => {
    await openSettings({ get_standard_settings: heldAnswer() });
    const triangles = [...part(".loading-section svg").querySelectorAll("polygon")];
    assert.equal(triangles.length, 8);
    assert.deepEqual(
      triangles.map((triangle) => triangle.getAttribute("transform")),
      [0, 45, 90, 135, 180, 225, 270, 315].map((angle) => `rotate(${angle} 50 50)`),
    );
    const css = (await import("node:fs")).readFileSync(new URL("../../web/css/application.css", import.meta.url), "utf8");
    assert.match(css, /\.loading-indicator polygon \{[^}]*fill: #b60524;[^}]*animation: loading-fade 1s linear infinite;/);
    for (let index = 1; index <= 8; index++) {
      assert.ok(css.includes(`polygon:nth-child(${index}) { animation-delay: ${(index - 1) / 8}s; }`), `triangle ${index}`);
    }
  });

  test("a rejected load is shown and leaves the indicator; the close icon still closes", async () => {
    await openSettings({ get_standard_settings: () => Promise.reject("no such table: settings") });
    assert.deepEqual(messages(), [["error", "Failed to load setting values. Cause: no such table: settings"]]);
    assert.equal(shown(".loading-section"), true);
    assert.equal(shown(".settings-panel"), false);
    await click(".close-view-button");
    assert.equal(switcher.activeViewName, "log-in");
  });

  test("an unreadable stored length leaves the field empty and Update disabled", async () => {
    await openSettings({ get_standard_settings: standardRows({ length: "many" }) });
    assert.equal(field("passwordLength").value, "");
    assert.equal(part(".update-password-generator-settings").disabled, true);
  });
});

describe("settings view: remote service", () => {
  const keys = [
    { name: "no key", key: "", afterLoad: "subscribe", afterUpdate: "subscribe" },
    { name: "blanks only", key: "   ", afterLoad: "subscribe", afterUpdate: "cancel" },
    { name: "a key", key: "svc-key", afterLoad: "cancel", afterUpdate: "cancel" },
  ];
  const buttons = () => (shown(".create-subscription") ? "subscribe" : "") + (shown(".end-subscription") ? "cancel" : "");
  for (const { name, key, afterLoad, afterUpdate } of keys) {
    test(`${name}: ${afterLoad} after loading, ${afterUpdate} after an Update`, async () => {
      await openSettings({ get_standard_settings: standardRows({ serviceKey: key }), update_remote_service_settings: null });
      assert.equal(buttons(), afterLoad);
      typeInto(field("serviceURL"), "http://127.0.0.1:8080");
      await click(".update-service-settings");
      assert.deepEqual(page.commands("update_remote_service_settings"), [{ serviceKey: key, serviceUrl: "http://127.0.0.1:8080" }]);
      assert.equal(buttons(), afterUpdate);
      assert.equal(switcher.stateManager.getValue("service.key"), key);
      assert.deepEqual(messages(), [["success", "Remote service settings successfully updated."]]);
    });
  }

  test("a rejected Update is shown and changes neither the state nor the buttons", async () => {
    await openSettings({
      update_remote_service_settings: () => Promise.reject("Failed to update the 'service.key' setting. Cause: readonly"),
    });
    typeInto(field("serviceKey"), "new key");
    await click(".update-service-settings");
    assert.equal(switcher.stateManager.getValue("service.key"), "");
    assert.equal(shown(".create-subscription"), true);
    assert.deepEqual(messages(), [
      ["error", "Failed to update remote service settings. Cause: Failed to update the &#39;service.key&#39; setting. Cause: readonly"],
    ]);
  });

  test("Subscribe and Cancel Subscription open the vendor's pages, the key percent-encoded", async () => {
    const key = "a&b=c#d e+f";
    await openSettings({ get_standard_settings: standardRows({ serviceKey: key }), open_url: null });
    await click(".end-subscription");
    part(".create-subscription").classList.remove("is-hidden");
    await click(".create-subscription");
    assert.deepEqual(page.commands("open_url"), [
      { url: `${VENDOR_WEB_SITE_URL}/unsubscribe?key=a%26b%3Dc%23d%20e%2Bf` },
      { url: `${VENDOR_WEB_SITE_URL}/checkout` },
    ]);
    assert.equal(new URL(page.commands("open_url")[0].url).searchParams.get("key"), key);
    assert.match(VENDOR_WEB_SITE_URL, /^https:\/\/([a-z0-9-]+\.)*example$/);
    assert.deepEqual(messages(), []);
  });

  test("a browser that cannot be opened is reported", async () => {
    await openSettings({ open_url: () => Promise.reject("Failed to open URL. Cause: xdg-open exited with status 3") });
    await click(".create-subscription");
    assert.deepEqual(messages(), [
      ["error", "No web browser could be opened to show the page. Cause: Failed to open URL. Cause: xdg-open exited with status 3"],
    ]);
  });
});

describe("settings view: password generator", () => {
  test("Update is enabled only for a length from 10 to the generator's maximum", async () => {
    await openSettings();
    const cases = [
      { typed: "9", enabled: false },
      { typed: "-12", enabled: false },
      { typed: "", enabled: false },
      { typed: "10", enabled: true },
      { typed: "64", enabled: true },
      { typed: "4096", enabled: true },
      { typed: "4097", enabled: false },
    ];
    for (const { typed, enabled } of cases) {
      typeInto(field("passwordLength"), typed);
      assert.equal(part(".update-password-generator-settings").disabled, !enabled, JSON.stringify(typed));
    }
  });

  test("a length left invalid is judged again when the view reloads", async () => {
    await openSettings();
    typeInto(field("passwordLength"), "9");
    await click(".close-view-button");
    switcher.open("settings");
    await settle();
    assert.equal(field("passwordLength").value, "16");
    assert.equal(part(".update-password-generator-settings").disabled, false);
  });

  const outcomes = [
    { name: "answered", answer: null, message: ["success", "Password generator settings successfully updated."] },
    {
      name: "rejected",
      answer: () => Promise.reject("database is locked"),
      message: ["error", "Failed to update password generator settings. Cause: database is locked"],
    },
  ];
  for (const { name, answer, message } of outcomes) {
    test(`Update ${name}: sends the integer and the set key`, async () => {
      await openSettings({ update_password_generator_settings: answer });
      typeInto(field("passwordLength"), "24");
      field("defaultCharacterSet").value = "alphanumeric_mixed_symbols";
      await click(".update-password-generator-settings");
      assert.deepEqual(page.commands("update_password_generator_settings"), [
        { passwordLength: 24, defaultCharacterSet: "alphanumeric_mixed_symbols" },
      ]);
      assert.deepEqual(messages(), [message]);
      assert.equal(switcher.stateManager.exists("passwordLength"), false);
    });
  }

  test("the character set options are the four set keys, in order", async () => {
    await openSettings();
    const options = [...field("defaultCharacterSet").options].map((option) => [option.value, option.textContent]);
    assert.deepEqual(options, [
      ["alphanumeric_lower", "Alphanumeric (Lower Case)"],
      ["alphanumeric_upper", "Alphanumeric (Upper Case)"],
      ["alphanumeric_mixed", "Alphanumeric (Mixed Case)"],
      ["alphanumeric_mixed_symbols", "Alphanumeric + Symbols (Mixed Case)"],
    ]);
  });
});

describe("settings view: encryption settings", () => {
  async function reveal(answers = {}) {
    await openSettings({ get_sensitive_settings: SENSITIVE, ...answers });
    await click(".reveal-settings");
  }

  test("Reveal shows salt, colon and nonce; Update waits for an edit; Hide empties the field", async () => {
    await reveal();
    assert.equal(field("encryptionSettings").value, `${SALT}:${NONCE}`);
    assert.equal(field("encryptionSettings").value.length, 69);
    assert.equal(shown(".encryption_settings_details"), true);
    assert.equal(shown(".encryption_settings_reveal"), false);
    assert.equal(part(".update-encryption-settings").disabled, true);
    typeInto(field("encryptionSettings"), `${SALT}:${NONCE}0`);
    assert.equal(part(".update-encryption-settings").disabled, false);
    typeInto(field("encryptionSettings"), "  ");
    assert.equal(part(".update-encryption-settings").disabled, true);

    // Revealed, the text stays across closing and opening the view.
    typeInto(field("encryptionSettings"), "kept:text");
    await click(".close-view-button");
    switcher.open("settings");
    await settle();
    assert.equal(field("encryptionSettings").value, "kept:text");
    assert.equal(shown(".encryption_settings_details"), true);

    await click(".hide-settings");
    assert.equal(field("encryptionSettings").value, "");
    assert.equal(shown(".encryption_settings_details"), false);
    assert.equal(shown(".encryption_settings_reveal"), true);
  });

  const failedReveals = [
    { name: "rejected", answer: () => Promise.reject("database is locked"), cause: "database is locked" },
    {
      name: "without a nonce row",
      answer: JSON.stringify([{ id: 2, key: "encryption.salt", value: SALT }]),
      cause: "Error: the encryption.nonce setting is missing",
    },
  ];
  for (const { name, answer, cause } of failedReveals) {
    test(`a Reveal ${name} is shown and reveals nothing`, async () => {
      await reveal({ get_sensitive_settings: answer });
      assert.deepEqual(messages(), [["error", `Failed to load sensitive setting values, Cause: ${cause}`]]);
      assert.equal(shown(".encryption_settings_details"), false);
      assert.equal(field("encryptionSettings").value, "");
    });
  }

  const updates = [
    { name: "no colon", typed: "abcdef", sent: false, message: ["error", "Your encryption settings are not valid."], hidden: false },
    {
      name: "two colons",
      typed: "a:b:c",
      sent: true,
      message: ["error", "Failed to update encryption settings. Cause: Invalid encryption settings format."],
      hidden: false,
    },
    { name: "one colon", typed: `${SALT}:${NONCE}`, sent: true, message: ["success", "Encryption settings successfully updated."], hidden: true },
  ];
  for (const { name, typed, sent, message, hidden } of updates) {
    test(`Update with ${name}`, async () => {
      await reveal({
        update_sensitive_settings: ({ encryptionSettings }) => {
          if (encryptionSettings.split(":").length !== 2) {
            throw "Invalid encryption settings format.";
          }
          return null;
        },
      });
      typeInto(field("encryptionSettings"), typed);
      await click(".update-encryption-settings");
      assert.deepEqual(page.commands("update_sensitive_settings"), sent ? [{ encryptionSettings: typed }] : []);
      assert.deepEqual(messages(), [message]);
      assert.equal(shown(".encryption_settings_details"), !hidden);
      assert.equal(field("encryptionSettings").value, hidden ? "" : typed);
      if (hidden) {
        assert.equal(part(".update-encryption-settings").disabled, true);
        assert.equal(shown(".reveal-settings"), true);
      }
    });
  }
});

describe("settings view: closing", () => {
  test("the close icon follows no link and returns to the view below, activated with {}", async () => {
    switcher = page.mount({ get_application_settings: "{}", get_standard_settings: standardRows() });
    view = switcher.querySelector("settings-view");
    switcher.switchToView("application", { passwordHash: "k" });
    switcher.open("settings");
    await settle();
    const closeClick = new window.MouseEvent("click", { bubbles: true, cancelable: true });
    part(".close-view-button").dispatchEvent(closeClick);
    assert.equal(closeClick.defaultPrevented, true);
    assert.equal(switcher.activeViewName, "application");
    assert.deepEqual(page.activations.at(-1), ["application", {}]);
  });
});
