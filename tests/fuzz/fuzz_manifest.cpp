// Manifest text -> JSON reader -> install-path lookup: never throws, and a found path is a
// view into the parsed document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "handoff/install_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded()) return 0;
  const auto found = zell::handoff::extract_install_path(doc);
  if (found) {
    const auto& stored =
        doc.at("plugins").at("kiv@tesmo").at(0).at("installPath").get_ref<const std::string&>();
    if (found->data() != stored.data() || found->size() != stored.size()) std::abort();
  }
  return 0;
}
