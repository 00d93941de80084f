#include "zell/guarded_fs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/exec.h"
#include "platform/readable_file.h"
#include "text/path.h"
#include "zell/names.h"

namespace zell::tool {
namespace fs = std::filesystem;

namespace {

using File = platform::ReadableFile;

// Whether the opened `file` is read at all: done, or why not.
base::Expected<void, ReadFailure> may_read(const File& file, std::size_t limit) {
  if (!file) return ReadFailure::unreadable;
  const auto facts = file.facts();
  if (!facts) return ReadFailure::unreadable;
  if (!facts->regular) return ReadFailure::not_regular;
  if (facts->size && *facts->size > limit) return ReadFailure::too_large;
  return {};
}

// The rest of `file`, when it holds at most `limit` bytes.
ReadResult read_up_to(const File& file, std::size_t limit) {
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    const std::size_t room = limit + 1 - text.size();
    const auto got = file.read_some(buffer.data(), std::min(room, buffer.size()));
    if (!got) return ReadFailure::unreadable;
    if (*got == 0) return text;
    text.append(buffer.data(), *got);
    // A file that grows while it is read is caught here.
    if (text.size() > limit) return ReadFailure::too_large;
  }
}

}  // namespace

ReadResult read_file(const fs::path& path, std::size_t limit) {
  const File file(path);
  if (auto readable = may_read(file, limit); !readable) return readable.error();
  return read_up_to(file, limit);
}

std::optional<fs::path> first_link_below(const fs::path& base, const fs::path& target) {
  const fs::path relative = target.lexically_relative(base);
  fs::path at = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) return std::nullopt;
    if (is_link(at)) return at;
  }
  return std::nullopt;
}

namespace {

// The system's reason for the last failed call.
std::string last_error() { return std::error_code(errno, std::generic_category()).message(); }

// Writes `contents` as the whole of the new file `path`: done, or why it could not.
Result<void> write_new_file(const fs::path& path, std::string_view contents) {
  const auto opened = platform::open_for_writing(path);
  if (!opened) return opened.error().message();
  std::FILE* out = *opened;
  const bool written = std::fwrite(contents.data(), 1, contents.size(), out) == contents.size() &&
                       std::fflush(out) == 0;
  const std::string why = written ? std::string() : last_error();
  const bool closed = std::fclose(out) == 0;
  if (!written) return why;
  if (!closed) return last_error();
  return {};
}

// A temporary file of `path` is named "{name}.tmp-{pid of its writer}".
constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string temporary_prefix(const fs::path& path) {
  return text::path_bytes(path.filename()) + std::string(kTemporaryInfix);
}

// Removes the temporary files of `path` that writers left when they died mid-write (a kill, a
// crash, a power cut): those whose pid names no living process. The writer of a file is the only
// one who looks, so a file of a writer still at work is never taken.
void remove_dead_writers_files(const fs::path& path) {
  const auto prefix = temporary_prefix(path);
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = text::path_bytes(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto digits = std::string_view(name).substr(prefix.size());
    if (digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (!platform::is_process_alive(std::stoull(std::string(digits)))) dead.push_back(it->path());
  }
  for (const auto& p : dead) fs::remove(p, ec);
}

}  // namespace

Result<void> write_file_atomically(const fs::path& path, std::string_view contents) {
  remove_dead_writers_files(path);
  fs::path tmp = path;
  tmp += std::string(kTemporaryInfix) + std::to_string(platform::current_process_id());
  const auto cannot_write = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return "cannot write " + text::path_bytes(path) + ": " + why;
  };
  if (auto written = write_new_file(tmp, contents); !written) {
    return cannot_write(written.error());
  }
  if (auto renamed = platform::rename_retrying(tmp, path); !renamed) {
    return cannot_write(renamed.error().message());
  }
  return {};
}

Result<void> refuse_links(const fs::path& base, const fs::path& perch_dir) {
  const auto link = first_link_below(base, perch_dir / kInboxDir);
  if (!link) return {};
  return text::path_bytes(*link) +
         " is a symbolic link; the tool never writes or deletes through a link in its home: "
         "replace it with a directory";
}

}  // namespace zell::tool
