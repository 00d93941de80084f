// Declaring a scenario: `ZELL_SCENARIO(name) { body }` (or `ZELL_IGNORED_SCENARIO(name, reason)`)
// at the start of a line, inside namespace zell::scenarios of a `<group>_scenarios.cpp` file, is
// all it takes: the build lists the definitions in scenario_list.h (cmake/ZellScenarioRegistry),
// the registry is made from that list, and <group> labels the scenario in CTest.
#pragma once

#include <optional>
#include <string_view>

#include "harness/failure.h"
#include "harness/harness.h"
#include "scenario_list.h"

namespace zell::scenarios {

harness::TestEntry make_entry(std::string_view name, void (*body)(), const char* file,
                              unsigned line, std::optional<std::string_view> ignore_reason);

// The entry of every listed scenario; each is defined by the scenario's macro.
namespace registered {
#define ZELL_DECLARE_ENTRY(name) harness::TestEntry name##_entry();
ZELL_SCENARIOS(ZELL_DECLARE_ENTRY)
#undef ZELL_DECLARE_ENTRY
}  // namespace registered

}  // namespace zell::scenarios

#define ZELL_SCENARIO(name) ZELL_DEFINE_SCENARIO(name, std::nullopt)
#define ZELL_IGNORED_SCENARIO(name, reason) ZELL_DEFINE_SCENARIO(name, reason)

// "should have been declared inside 'zell::scenarios::registered'" on the next lines: the build
// did not find this definition; the macro must start its line, be written out (not through
// another macro), and its file be given to zell_scenario_sources.
#define ZELL_DEFINE_SCENARIO(name, ignore_reason)                                          \
  void name();                                                                             \
  auto ::zell::scenarios::registered::name##_entry()->::zell::harness::TestEntry {         \
    return ::zell::scenarios::make_entry(#name, &name, __FILE__, __LINE__, ignore_reason); \
  }                                                                                        \
  void name()
