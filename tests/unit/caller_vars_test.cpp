// The variables a caller's shell may export (contract::kCallerVars) are the contract's one list:
// the suite keeps them from the CLI under test and the mutation proof exports them. The docs
// name them in prose, which cannot share the list; these cases fail when the two drift apart.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "handoff/contract.h"
#include "test_files.h"

namespace {

const std::string kDocsDir = ZELL_DOCS_DIR;

// The file's text with each run of blanks and line ends as one space, so that a sentence reads
// the same however the lines are broken.
std::string flowed_text(const std::string& path) {
  return std::regex_replace(zell::unit_test::read_file(path), std::regex(R"([ \t\r\n]+)"), " ");
}

// The sentence of `text` that holds `anchor`: from the end of the sentence before it (". ") to
// its own end; empty when no sentence holds it.
std::string sentence_with(const std::string& text, std::string_view anchor) {
  const auto at = text.find(anchor);
  if (at == std::string::npos) return {};
  const auto before = text.rfind(". ", at);
  const auto from = before == std::string::npos ? 0 : before + 2;
  const auto to = text.find(". ", at + anchor.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The names of variables `text` writes as code: `NAME`, in capitals, digits and underscores.
std::set<std::string> variables_named(const std::string& text) {
  std::set<std::string> names;
  const std::regex code(R"(`([A-Z][A-Z0-9_]*)`)");
  for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(CallerVariables, DocsNameExactlyTheContractsList) {
  struct Place {
    std::string file;    // below docs/
    std::string anchor;  // words of the sentence that lists the variables
  };
  const Place places[] = {
      {"limits.md", "never reach it from the environment the suite runs in"},
      {"limits.md", "The suite leaves out"},
      {"proof.md", "in the environment of every program it runs"},
  };
  const std::set<std::string> contract(zell::contract::kCallerVars.begin(),
                                       zell::contract::kCallerVars.end());
  ASSERT_EQ(contract.size(), zell::contract::kCallerVars.size()) << "a variable listed twice";
  for (const auto& place : places) {
    SCOPED_TRACE("docs/" + place.file + ": \"" + place.anchor + "\"");
    const std::string sentence = sentence_with(flowed_text(kDocsDir + "/" + place.file), place.anchor);
    ASSERT_FALSE(sentence.empty()) << "no sentence holds the anchor any more";
    EXPECT_EQ(variables_named(sentence), contract) << sentence;
  }
}

}  // namespace
