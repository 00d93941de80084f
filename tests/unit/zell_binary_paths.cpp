// Where zell_binary_test finds the tool under test and the stand-in for an installed copy. The
// paths are compiled in per test program, so a faulty build of the tool gets a test program of
// its own (tests/mutation).
#ifndef ZELL_BINARY
#error "ZELL_BINARY must name the tool under test"
#endif
#ifndef ZELL_STAND_IN
#error "ZELL_STAND_IN must name the stand-in for an installed copy"
#endif

extern const char* const kZellBinaryPath;
extern const char* const kStandInPath;
const char* const kZellBinaryPath = ZELL_BINARY;
const char* const kStandInPath = ZELL_STAND_IN;
