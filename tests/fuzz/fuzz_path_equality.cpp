// Path equality under the Windows and the POSIX rules: reflexive and symmetric for any two
// paths (the input is split at its first NUL byte), in the narrow and the wide form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "handoff/path_equality.h"

namespace {

template <class C>
void check(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  using zell::handoff::posix_paths_equal;
  using zell::handoff::windows_paths_equal;
  if (!windows_paths_equal(a, a) || !windows_paths_equal(b, b)) std::abort();
  if (!posix_paths_equal(a, a) || !posix_paths_equal(b, b)) std::abort();
  if (windows_paths_equal(a, b) != windows_paths_equal(b, a)) std::abort();
  if (posix_paths_equal(a, b) != posix_paths_equal(b, a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const auto a = input.substr(0, cut);
  const auto b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  check(a, b);
  const std::wstring wa(a.begin(), a.end());
  const std::wstring wb(b.begin(), b.end());
  check(std::wstring_view(wa), std::wstring_view(wb));
  return 0;
}
