/*
 * Keeps the size accounting of a bounded read: look_and_read classifies a file by its reported
 * size, then read_bounded stamps the limit on whatever outcome comes back.
 */
#include "runner/bounded_read.h"

#include <algorithm>

#include "runner/bounded_read_steps.h"

namespace zell::runner {

namespace detail {

BoundedRead regular_file(std::uintmax_t size, std::size_t limit) {
  BoundedRead found;
  found.kind = size > limit ? BoundedRead::Kind::too_large : BoundedRead::Kind::regular;
  found.size = size;
  return found;
}

// With limit 10 and 8 bytes held, this asks for at most 3, as an eleventh byte proves the file too
// large.
std::size_t next_read(const BoundedRead& found, std::size_t limit, std::size_t buffer) {
  return std::min(limit + 1 - found.bytes.size(), buffer);
}

bool add_read(BoundedRead& found, std::string_view piece, std::size_t limit) {
  found.bytes.append(piece);
  if (found.bytes.size() <= limit) return true;
  found.kind = BoundedRead::Kind::too_large;
  found.size = std::max<std::uintmax_t>(found.bytes.size(), found.size);
  found.bytes.clear();
  return false;
}

}  // namespace detail

BoundedRead read_bounded(const std::filesystem::path& path, std::size_t limit) {
  BoundedRead found = detail::look_and_read(path, limit);
  found.limit = limit;
  return found;
}

}  // namespace zell::runner
