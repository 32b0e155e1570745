// The store's setting keys as the pages use them, and the operation mode that the service key
// decides: the first-run page writes the rows, the settings view shows and changes them, the
// record list takes the mode and the generator defaults from them.

export const NONCE_KEY = "encryption.nonce";
export const SALT_KEY = "encryption.salt";
export const SERVICE_KEY_KEY = "service.key";
export const SERVICE_URL_KEY = "service.url";
export const PASSWORD_LENGTH_KEY = "password.length";
export const PASSWORD_CHARACTER_SET_KEY = "password.character_set";

export const LOCAL_MODE = "local";
const REMOTE_MODE = "remote";

// The page's own rule, which differs from the backend's in two characters: String.prototype.trim
// removes U+FEFF and keeps U+0085. A key that is blank after trimming means local records.
export function isBlankServiceKey(serviceKey) {
  return String(serviceKey ?? "").trim() === "";
}

export function operationModeOf(serviceKey) {
  return isBlankServiceKey(serviceKey) ? LOCAL_MODE : REMOTE_MODE;
}

// The value of the row of `key` in a settings list ({id, key, value} rows), undefined when the
// list has none.
export function settingValue(rows, key) {
  return rows.find((row) => row.key === key)?.value;
}
