// Declaring a scenario: `ZELL_SCENARIO(name) { body }` at the start of a line defines the body and
// the function `name_entry()` that gives its registry entry; registry.cpp lists the names.
#pragma once

#include <optional>
#include <string_view>

#include "harness/check.h"
#include "harness/harness.h"

namespace zell::scenarios {

test::TestEntry make_entry(std::string_view name, void (*body)(), const char* file,
                           unsigned line, std::optional<std::string_view> ignore_reason);

}  // namespace zell::scenarios

#define ZELL_SCENARIO(name)                                                           \
  void name();                                                                        \
  ::zell::test::TestEntry name##_entry() {                                            \
    return ::zell::scenarios::make_entry(#name, &name, __FILE__, __LINE__, std::nullopt); \
  }                                                                                   \
  void name()

#define ZELL_IGNORED_SCENARIO(name, reason)                                           \
  void name();                                                                        \
  ::zell::test::TestEntry name##_entry() {                                            \
    return ::zell::scenarios::make_entry(#name, &name, __FILE__, __LINE__, reason);   \
  }                                                                                   \
  void name()
