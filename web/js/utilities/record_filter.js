// The record list's name and tag filter.
// Empty until that part of the interface lands.

export {};
