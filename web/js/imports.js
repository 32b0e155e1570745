// Readers for the supported import files.
// Empty until that part of the interface lands.

export {};
