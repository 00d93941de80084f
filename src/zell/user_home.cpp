/*
 * Works out the tool's base directories from the environment it is given. Each variable is read
 * through path_variable, which takes an empty value as unset so that the next choice is tried;
 * kiv_home and link_free_base both fall back on home_directory.
 */
#include "zell/user_home.h"

#include <string>
#include <string_view>

#include "handoff/contract.h"
#include "text/path.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

// The path a variable names, when it is set and not empty.
std::optional<fs::path> path_variable(const platform::Environment& env, std::string_view name) {
  const auto v = platform::find_env(env, std::string(name));
  if (!v || v->empty()) return std::nullopt;
  return text::path_from_bytes(*v);
}

}  // namespace

std::optional<fs::path> home_directory(const platform::Environment& env) {
  const bool home_first = platform::first_home_variable() == platform::HomeVariable::home;
  const std::string_view first = home_first ? contract::kHomeVar : contract::kUserProfileVar;
  const std::string_view second = home_first ? contract::kUserProfileVar : contract::kHomeVar;
  if (auto v = path_variable(env, first)) return v;
  return path_variable(env, second);
}

std::optional<fs::path> kiv_home(const platform::Environment& env) {
  if (auto v = path_variable(env, contract::kKivHomeVar)) return v;
  if (auto home = home_directory(env)) return *home / contract::kKivDirName;
  return std::nullopt;
}

// Differs from kiv_home only when KIV_HOME gives no path: for a home of /home/u this is /home/u,
// while kiv_home is /home/u/.kiv.
std::optional<fs::path> link_free_base(const platform::Environment& env) {
  if (auto v = path_variable(env, contract::kKivHomeVar)) return v;
  return home_directory(env);
}

}  // namespace zell::tool
