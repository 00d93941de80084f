/*
 * Looks up, sets and merges variables in an environment held as a plain list, by linear search.
 * The search takes the name comparison as a parameter: find_env and with_env pass this platform's,
 * while merged_environment uses the one its caller chose.
 */
#include "platform/environment.h"

#include <algorithm>

#include "platform/windows_rules.h"

namespace zell::platform {

namespace {

// The entry of `env` named `name`, compared by `same`, or the end.
template <class Env>
auto find_entry(Env& env, std::string_view name, EnvNameMatch same) {
  return std::find_if(env.begin(), env.end(), [&](const EnvVar& v) { return same(v.first, name); });
}

}  // namespace

bool env_names_match(std::string_view a, std::string_view b) noexcept {
#ifdef _WIN32
  return windows::same_env_name(a, b);
#else
  return a == b;
#endif
}

HomeVariable first_home_variable() noexcept {
#ifdef _WIN32
  return HomeVariable::user_profile;
#else
  return HomeVariable::home;
#endif
}

std::optional<std::string> find_env(const Environment& env, const std::string& name) {
  const auto found = find_entry(env, name, env_names_match);
  if (found == env.end()) return std::nullopt;
  return found->second;
}

Environment with_env(Environment env, const std::string& name, const std::string& value) {
  if (const auto found = find_entry(env, name, env_names_match); found != env.end()) {
    found->second = value;
  } else {
    env.emplace_back(name, value);
  }
  return env;
}

Environment merged_environment(Environment inherited, const Environment& overrides,
                               const std::vector<std::string>& removals, EnvNameMatch same) {
  // Repeated overrides are collapsed first: with exact comparison, A=1, B=2, A=3 becomes A=3, B=2.
  Environment on_top;
  for (const auto& entry : overrides) {
    if (const auto found = find_entry(on_top, entry.first, same); found != on_top.end()) {
      *found = entry;
    } else {
      on_top.push_back(entry);
    }
  }
  const auto removed = [&](std::string_view name) {
    return std::any_of(removals.begin(), removals.end(),
                       [&](const std::string& r) { return same(r, name); });
  };
  const auto overridden = [&](std::string_view name) {
    return find_entry(on_top, name, same) != on_top.end();
  };
  // Overridden names are erased here and added back below, so they move to the end and inherited
  // duplicates of them go too. Removals are checked against inherited entries only, which is why
  // an override outlasts a removal of the same name.
  std::erase_if(inherited, [&](const EnvVar& v) { return removed(v.first) || overridden(v.first); });
  inherited.insert(inherited.end(), on_top.begin(), on_top.end());
  return inherited;
}

}  // namespace zell::platform
