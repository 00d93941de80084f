/*
 * Expands one list of scenario names twice: into declarations of entry functions, then into the
 * calls that fill the table registry() returns. make_entry() builds one such entry from a
 * scenario's name, body, place and optional ignore reason. Nothing here sorts the table, so its
 * order is that of the list.
 */
#include "registry.h"

#include <string>
#include <vector>

#include "scenario.h"

// The registered scenarios, in byte order of their names.
#define ZELL_SCENARIOS(X)                                \
  X(chain_root_still_uses_stdio_relay)                   \
  X(extract_from_missing_plugin)                         \
  X(extract_from_valid_manifest)                         \
  X(handoff_child_defers_via_sentinel_exit_code)         \
  X(handoff_child_does_not_wipe_inbox)                   \
  X(handoff_child_env_bypasses_duplicate_guard)          \
  X(handoff_none_when_installpath_has_no_binary)         \
  X(handoff_none_when_installpath_points_to_same_binary) \
  X(handoff_none_when_kiv_tesmo_missing)                 \
  X(handoff_none_when_manifest_malformed_passes_through) \
  X(handoff_none_when_manifest_missing_passes_through)   \
  X(is_same_file_literal_path_equality)                  \
  X(is_same_file_nonexistent_pair_returns_false)         \
  X(nested_psyche_layout)                                \
  X(psyche_relocate_on_start)                            \
  X(psyche_wrapper_5arg_argv_backward_compat)            \
  X(trampoline_forwards_to_new_binary)                   \
  X(trampoline_guard_breaks_infinite_loop)               \
  X(under_wrapper_env_causes_exit_2_and_defer_tag)       \
  X(under_wrapper_env_without_handoff_polls_normally)

namespace zell::scenarios {

#define ZELL_DECLARE_ENTRY(name) test::TestEntry name##_entry();
ZELL_SCENARIOS(ZELL_DECLARE_ENTRY)
#undef ZELL_DECLARE_ENTRY

test::TestEntry make_entry(std::string_view name, void (*body)(), const char* file,
                           unsigned line, std::optional<std::string_view> ignore_reason) {
  // Report the file relative to the source tree.
  std::string_view source = file;
  // The last match is taken, so a checkout below a directory of the same name is still cut at the
  // innermost one: `/src/tests/handoff_integration/a.cpp` becomes
  // `tests/handoff_integration/a.cpp`. Without a match the path stays whole. The result is a view
  // into `file`, whose characters must outlive the entry.
  if (const auto at = source.rfind("tests/handoff_integration/"); at != std::string_view::npos) {
    source.remove_prefix(at);
  }
  // The name follows `ZELL_SCENARIO(` or `ZELL_IGNORED_SCENARIO(` at the start of the line.
  const std::uint32_t column = ignore_reason ? 23 : 15;
  // Columns count from 1 and the end is exclusive: the 20 characters of `nested_psyche_layout` in
  // a plain scenario span columns 15 to 35.
  return test::TestEntry{
      .name = name,
      .ignored = ignore_reason.has_value(),
      .ignore_reason = ignore_reason,
      .source_file = source,
      .start_line = line,
      .start_column = column,
      .end_line = line,
      .end_column = column + static_cast<std::uint32_t>(name.size()),
      .body = body,
  };
}

std::span<const test::TestEntry> registry() {
#define ZELL_ENTRY(name) name##_entry(),
  // Built on the first call and kept until the program exits, which keeps the returned span valid.
  // The comma that ends the last expansion is allowed in a braced list.
  static const std::vector<test::TestEntry> entries{ZELL_SCENARIOS(ZELL_ENTRY)};
#undef ZELL_ENTRY
  return entries;
}

}  // namespace zell::scenarios
