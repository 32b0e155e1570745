// Stores the records read from an import file.
// Empty until that part of the interface lands.

export {};
