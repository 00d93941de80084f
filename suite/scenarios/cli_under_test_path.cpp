// Compiled into each suite executable with the path of the CLI that it tests. Kept free of heavy
// headers: it is the one source compiled again for every suite executable.
#ifndef ZELL_CLI_UNDER_TEST_PATH
#error "ZELL_CLI_UNDER_TEST_PATH must name the CLI under test"
#endif

// The peer builds of the cross-version scenarios, each as `u8"path",`; none by default.
#ifndef ZELL_PEER_CLI_PATHS
#define ZELL_PEER_CLI_PATHS
#endif

namespace zell::fixtures {

// UTF-8 text of the path; cli_under_test_path() turns it into a path.
extern const char8_t cli_under_test_text[];
const char8_t cli_under_test_text[] = u8"" ZELL_CLI_UNDER_TEST_PATH;

// The same of each peer, ending with a null pointer; peer_cli_paths() turns them into paths.
extern const char8_t* const peer_cli_texts[];
const char8_t* const peer_cli_texts[] = {ZELL_PEER_CLI_PATHS nullptr};

}  // namespace zell::fixtures
