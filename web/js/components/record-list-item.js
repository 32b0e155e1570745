// One row of the record list.
// Empty until that part of the interface lands.

export {};
