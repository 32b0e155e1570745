// The import log shown to the user.
// Empty until that part of the interface lands.

export {};
