/*
 * Picks a session id from the first source that offers one.
 */
#include "zell/session_id.h"

#include "platform/exec.h"
#include "zell/names.h"
#include "zell/utc_timestamp.h"

namespace zell::tool {

std::string session_id_for(const Invocation& inv, const std::optional<std::string>& given) {
  // An empty given id is kept, unlike an empty variable.
  if (given) return *given;
  if (auto v = platform::find_env(inv.env, std::string(kSessionIdVar)); v && !v->empty()) return *v;
  return "zell-" + std::to_string(inv.pid) + "-" + utc_timestamp_now();
}

}  // namespace zell::tool
