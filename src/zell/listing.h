// `zell list` and `zell whoami`.
#pragma once

#include "zell/invocation.h"

namespace zell::tool {

struct ListRequest {
  bool all = false;
  bool offline = false;
  bool here = false;
  bool verbose = false;
};

// One `{TAG}:{id}` line per perch on standard output (ONLINE or OFFLINE); by default only online
// ones, --all both, --offline only offline ones. --verbose adds the perch's info.json and the
// number of messages waiting. Nothing to show is said on standard error; the exit code is 0.
int run_list(const ListRequest& request, const Invocation& inv);

// The perch of this session: the perches whose info.json carries the session id that
// ZELL_SESSION_ID names, online ones first. Exit 0 with one id per line, or 1 with the reason on
// standard error when the session has no id or no perch.
int run_whoami(const Invocation& inv);

}  // namespace zell::tool
