// Record access of the list view: local or remote commands by operation mode.
// Empty until that part of the interface lands.

export {};
