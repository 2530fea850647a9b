/* A DLL that a program could find in its own folder. The tests check that the updater's
   restricted DLL search never loads it from there. */
__declspec(dllexport) int planted_probe(void) { return 42; }
