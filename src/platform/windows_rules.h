// Windows conventions as pure functions, so that every platform can build and test them: how a
// command line is quoted and how a child's environment block is laid out. (Text conversions
// to and from UTF-16 are in text/utf16.h.)
// The Win32 implementation files (process_win32.cpp, exec_win32.cpp) use them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace zell::platform::windows {

// `arg` as one argument of a command line, written so that CommandLineToArgvW and the C runtime
// split it back unchanged. An argument that is empty or holds a space, tab, newline, vertical
// tab or double quote goes between double quotes; inside them a double quote is escaped with a
// backslash, and a run of backslashes is doubled where it precedes a double quote or the closing
// quote. Any other argument is written as it is.
std::string quote_argument(std::string_view arg);

// A whole command line: `program` between double quotes (the first word follows simpler rules
// that know no escapes, and a path holds no double quote), then each argument quoted as above,
// separated by single spaces.
std::string command_line(std::string_view program, const std::vector<std::string>& args);

using EnvEntries = Environment;

// True when two variable names are the same name to Windows: equal without regard to case.
// (Case is folded for ASCII letters only.)
bool same_env_name(std::string_view a, std::string_view b) noexcept;

// The environment of a child: `inherited` less every entry named in `removals` (compared as
// same_env_name does), with `overrides` applied in order (an override
// replaces the entry of the same name, a later override an earlier one; the override's spelling
// of the name is kept), each name once, sorted by name without regard to case as Windows
// expects of an environment block. Entries whose name starts with '=' (the per-drive current
// directories) are kept and sort first.
EnvEntries merge_environment(EnvEntries inherited, const EnvEntries& overrides,
                             const std::vector<std::string>& removals = {});

// The entries of an environment block as GetEnvironmentStringsW returns it ("name=value" strings
// each ended by NUL, the whole ended by an empty string), converted to WTF-8, so that a value
// with an unpaired surrogate (a path the system allows) goes back unchanged. An entry without
// '=' after its first character is skipped; the name of a per-drive entry ("=C:=C:\\dir")
// keeps its leading '='.
EnvEntries parse_environment_block(std::u16string_view block);

// The block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT, before conversion to UTF-16
// (from WTF-8, see win32::widen):
// "name=value" strings each ended by NUL, and one more NUL at the end (two for an empty block).
std::string environment_block(const EnvEntries& entries);

}  // namespace zell::platform::windows
