// A perch's inbox: one file per message waiting to be delivered.
#pragma once

#include <filesystem>
#include <vector>

namespace zell::tool {

// Message files waiting in an inbox, oldest first (by modification time, then name). Entries
// whose names start with '.' or end in ".tmp" are writers' work in progress and are skipped
// (docs/limits.md, "Messages", says how a sender uses them); so are the claims directories
// (".claimed-{pid}") of polls.
std::vector<std::filesystem::path> inbox_messages(const std::filesystem::path& inbox);

// Removes everything in an inbox, as far as it can.
void empty_inbox(const std::filesystem::path& inbox);

}  // namespace zell::tool
