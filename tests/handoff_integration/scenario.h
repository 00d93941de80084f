// Declaring a scenario: `ZELL_SCENARIO(name) { body }` (or `ZELL_IGNORED_SCENARIO(name, reason)`)
// at the start of a line, inside namespace zell::scenarios of a `<group>_scenarios.cpp` file.
// That is all: the build finds the definitions and lists them in scenario_list.h, and the
// registry is made from that list. The macro defines the body and the entry function
// `registered::name_entry()`, which must have been declared by the list: a definition the build
// did not find fails to compile ("should have been declared inside
// 'zell::scenarios::registered'").
#pragma once

#include <optional>
#include <string_view>

#include "harness/check.h"
#include "harness/harness.h"
#include "scenario_list.h"

namespace zell::scenarios {

test::TestEntry make_entry(std::string_view name, void (*body)(), const char* file,
                           unsigned line, std::optional<std::string_view> ignore_reason);

// The entry of every listed scenario; each is defined by the scenario's macro.
namespace registered {
#define ZELL_DECLARE_ENTRY(name) test::TestEntry name##_entry();
ZELL_SCENARIOS(ZELL_DECLARE_ENTRY)
#undef ZELL_DECLARE_ENTRY
}  // namespace registered

}  // namespace zell::scenarios

#define ZELL_SCENARIO(name) ZELL_DEFINE_SCENARIO(name, std::nullopt)
#define ZELL_IGNORED_SCENARIO(name, reason) ZELL_DEFINE_SCENARIO(name, reason)

#define ZELL_DEFINE_SCENARIO(name, ignore_reason)                                          \
  void name();                                                                             \
  auto ::zell::scenarios::registered::name##_entry() -> ::zell::test::TestEntry {          \
    return ::zell::scenarios::make_entry(#name, &name, __FILE__, __LINE__, ignore_reason); \
  }                                                                                        \
  void name()
