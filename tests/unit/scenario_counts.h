// How many scenarios the suite's reports count, taken from the list its registry is made from
// (scenario_list.h, generated from the scenario files), so that a test quoting a summary line
// or a listing's count follows the scenarios as they are added.
#pragma once

#include <string_view>

#include "scenario_list.h"

namespace zell::unit_test {

// The groups whose scenarios call the handoff library or the grammar in process: they run no
// tool, so no misbehaviour of a tool's process fails them.
constexpr bool runs_no_tool(std::string_view group) {
  return group == "in-process" || group == "grammar";
}

#define ZELL_COUNT_SCENARIO(name, group) +1
#define ZELL_COUNT_IN_PROCESS(name, group) +(runs_no_tool(group) ? 1 : 0)
// Every scenario of the suite, the ignored one included (the suite runs without peers here).
inline constexpr int kScenarios = 0 ZELL_SCENARIO_GROUPS(ZELL_COUNT_SCENARIO);
// Those that run no tool.
inline constexpr int kInProcessScenarios = 0 ZELL_SCENARIO_GROUPS(ZELL_COUNT_IN_PROCESS);
#undef ZELL_COUNT_SCENARIO
#undef ZELL_COUNT_IN_PROCESS

}  // namespace zell::unit_test
