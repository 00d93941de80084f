// Where perches are: the directories under `{kiv home}/zellery` through which sessions receive
// messages, and the ids that name them.
//
//   zellery/{id}/                     a flat perch
//   zellery/{parent}/nested/{id}/     a perch nested under another one
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "zell/invocation.h"

namespace zell::tool {

// Where a command that works on perches works: the product home, its perch root, and the base
// below which no link is trusted (see link_free_base).
struct PerchHome {
  std::filesystem::path kiv;
  std::filesystem::path root;
  std::filesystem::path base;
};

// An id given to a command, and what its messages call it ("perch id", "agent id"). An id not
// given is not checked.
struct GivenId {
  std::string_view what;
  std::optional<std::string_view> id;
};

// How a command that works on perches opens: its home, or the exit code it ends with.
struct Opening {
  std::optional<PerchHome> home;
  int exit_code = 0;
};

// The opening of every command that works on perches. Each given id is checked in turn: the
// first invalid one ends the command with exit 2 and invalid_id_message. Then the product home
// is found: none ends it with exit 1 and "zell {command}: no home directory; set HOME or
// KIV_HOME". The message goes to standard error; nothing is created.
Opening open_perch_home(std::string_view command, std::initializer_list<GivenId> ids,
                        const Invocation& inv);

// The longest perch id.
inline constexpr std::size_t kMaxPerchIdLength = 64;

// Perch ids name directories, so they are kept to a safe alphabet: 1 to 64 letters, digits,
// '-', '_' and '.', not starting with '.'. No valid id can climb out of the perch root.
bool is_valid_perch_id(std::string_view id) noexcept;

// The message that reports an invalid id given to `command`.
std::string invalid_id_message(std::string_view command, std::string_view what,
                               std::string_view id);

// The perch directories. An id is a valid one or the name of a directory found under the root.
std::filesystem::path perch_root(const std::filesystem::path& kiv_home);
std::filesystem::path flat_perch_dir(const std::filesystem::path& root, std::string_view id);
std::filesystem::path nested_perch_dir(const std::filesystem::path& root, std::string_view parent,
                                       std::string_view id);

// The psyche perch id of live agent `id`.
std::string psyche_id(std::string_view agent_id);

}  // namespace zell::tool
