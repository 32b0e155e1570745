/*
 * Hands the whole program to vantorell_lib::run, which ends the process itself.
 */
#include "lib.hpp"

int main() { vantorell_lib::run(); }
