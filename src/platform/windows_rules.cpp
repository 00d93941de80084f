#include "platform/windows_rules.h"

#include <algorithm>
#include <cstdint>

namespace zell::platform::windows {

namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

char fold(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool name_less(std::string_view a, std::string_view b) noexcept {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
      });
}

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

}  // namespace

std::string quote_argument(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows the last run of backslashes, so that run is doubled.
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    line += quote_argument(arg);
  }
  return line;
}

bool same_env_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

EnvEntries merge_environment(EnvEntries inherited, const EnvEntries& overrides,
                             const std::vector<std::string>& removals) {
  for (const auto& name : removals) {
    const auto same = [&](const auto& e) { return same_env_name(e.first, name); };
    inherited.erase(std::remove_if(inherited.begin(), inherited.end(), same), inherited.end());
  }
  for (const auto& entry : overrides) {
    const auto same = [&](const auto& e) { return same_env_name(e.first, entry.first); };
    inherited.erase(std::remove_if(inherited.begin(), inherited.end(), same), inherited.end());
    inherited.push_back(entry);
  }
  std::stable_sort(inherited.begin(), inherited.end(),
                   [](const auto& a, const auto& b) { return name_less(a.first, b.first); });
  return inherited;
}

std::string environment_block(const EnvEntries& entries) {
  std::string block;
  for (const auto& [name, value] : entries) {
    block += name;
    block.push_back('=');
    block += value;
    block.push_back('\0');
  }
  if (entries.empty()) block.push_back('\0');
  block.push_back('\0');
  return block;
}

EnvEntries parse_environment_block(std::u16string_view block) {
  EnvEntries entries;
  while (!block.empty() && block.front() != u'\0') {
    const auto end = block.find(u'\0');
    const std::u16string_view entry = block.substr(0, end);
    const auto eq = entry.find(u'=', 1);
    if (eq != std::u16string_view::npos) {
      entries.emplace_back(to_utf8(entry.substr(0, eq)), to_utf8(entry.substr(eq + 1)));
    }
    if (end == std::u16string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return entries;
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < utf8.size() &&
           (static_cast<unsigned char>(utf8[i + taken]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + taken]) & 0x3F);
      ++taken;
    }
    // A sequence cut short, overlong, a surrogate or beyond U+10FFFF: one replacement for the
    // bytes taken so far.
    if (taken < length || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
    } else {
      append_utf16(out, c);
    }
    i += taken;
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace zell::platform::windows
