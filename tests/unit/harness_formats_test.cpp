// The table of report formats (report_formats) is the one place a format is named: --format takes
// each row's name and sets its value, --help and the error of --format name every row in the
// table's order, and each value makes the reporter of its own row.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness/options.h"
#include "harness/reporters/reporter.h"

namespace zell::harness {
namespace {

// Checks that the format table, the option parser, the help text and the reporter factory agree
// with one another. The tests walk report_formats() instead of a list of their own, so a new row
// is covered without a change here. Options go through parse, which puts a program name where
// argv[0] would stand; reports go through ReportFile, which drives a reporter over one failing
// scenario and reads back the bytes it wrote. Names are looked for as whole words and in table
// order, so reordering rows without the help and the error following fails too.
OptionsResult<Options> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "probe");
  return parse_options(args);
}

// The match must lie within the text; its ends count as boundaries. Digits count as letters, so
// "json" is refused in "jsonl" or "json2" but accepted in "json," or "'json'". The cast matters
// because isalnum is undefined for a negative char.
bool word_at(std::string_view text, std::size_t at, std::size_t size) {
  const auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  return (at == 0 || !letter(text[at - 1])) &&
         (at + size == text.size() || !letter(text[at + size]));
}

// Whether `text` names every format, each as a word of its own and after the one before it.
::testing::AssertionResult names_every_format_in_order(std::string_view text) {
  std::size_t from = 0;
  for (const ReportFormat& format : report_formats()) {
    std::size_t at = text.find(format.name, from);
    while (at != std::string_view::npos && !word_at(text, at, format.name.size())) {
      // A match inside a longer word does not settle it: the search resumes one character on, and
      // a whole word may still follow.
      at = text.find(format.name, at + 1);
    }
    if (at == std::string_view::npos) {
      return ::testing::AssertionFailure()
             << "\"" << format.name << "\" is not named (after the formats before it) in: " << text;
    }
    // Moving past this match is what enforces the order: a name that stands only before it is no
    // longer found.
    from = at + format.name.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(HarnessFormats, EveryRowHasANameAndAValueOfItsOwn) {
  std::set<std::string_view> names;
  std::set<Format> values;
  for (const ReportFormat& format : report_formats()) {
    EXPECT_TRUE(names.insert(format.name).second) << "two rows named " << format.name;
    EXPECT_TRUE(values.insert(format.value).second) << "two rows of one value: " << format.name;
    EXPECT_NE(format.make, nullptr) << format.name;
  }
  EXPECT_EQ(values.count(Options{}.format), 1u) << "the default format has no row";
}

TEST(HarnessFormats, FormatTakesEveryRowsNameAndSetsItsValue) {
  for (const ReportFormat& format : report_formats()) {
    const std::string name(format.name);
    for (const auto& args : {std::vector<std::string>{"--format", name},
                             std::vector<std::string>{"--format=" + name},
                             // --format wins over -q whichever comes first.
                             std::vector<std::string>{"--format", name, "-q"}}) {
      const auto parsed = parse(args);
      ASSERT_TRUE(parsed) << name << ": " << parsed.error().message;
      EXPECT_EQ(parsed->format, format.value) << args[0];
    }
  }
}

TEST(HarnessFormats, TheHelpAndTheErrorOfFormatNameEveryRowInItsOrder) {
  const std::string help = usage_text("probe");
  const auto line_start = help.find("--format FORMAT");
  ASSERT_NE(line_start, std::string::npos) << help;
  // The cut to one line keeps names elsewhere in the help from counting. Without a line feed the
  // length is npos minus line_start, which substr clips to the end of the text.
  const std::string line = help.substr(line_start, help.find('\n', line_start) - line_start);
  EXPECT_TRUE(names_every_format_in_order(line));

  const auto refused = parse({"--format", "xml"});
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message;
  const std::string before = "option '--format' takes ";
  ASSERT_EQ(message.rfind(before, 0), 0u) << message;
  EXPECT_TRUE(names_every_format_in_order(message.substr(before.size())));
}

// What a reporter writes for a run of one failing scenario, read back from a file of its own.
class ReportFile {
 public:
  ReportFile()
      : path_(std::filesystem::temp_directory_path() /
              ("zell-harness-formats-" + std::to_string(std::random_device{}()))) {}
  ~ReportFile() {
    // The error_code overload does not throw, which a destructor must not do; a file that was
    // never created is no error either.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  template <class Make>
  std::string report(Make make) {
    // "wb" empties the file on each call, so one ReportFile serves many reports, and keeps Windows
    // from translating line ends.
    std::FILE* out = std::fopen(path_.string().c_str(), "wb");
    if (out == nullptr) return "(cannot write " + path_.string() + ")";
    {
      // The inner block ends the reporter's life before fclose, so it never holds a closed stream.
      const auto reporter = make(out, ReportSettings{});
      TestResult result;
      result.name = "only_scenario";
      result.outcome = Outcome::failed;
      result.message = "the check failed";
      Summary summary;
      summary.failed = 1;
      reporter->suite_started(RunStart{1, "formats", {}});
      reporter->test_started(result.name);
      reporter->test_finished(result);
      reporter->suite_finished(RunEnd{summary, std::span<const TestResult>(&result, 1), {}});
    }
    std::fclose(out);
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

TEST(HarnessFormats, EachValueMakesTheReporterOfItsRowAndEveryRowAReportOfItsOwn) {
  ReportFile file;
  std::set<std::string> reports;
  for (const ReportFormat& format : report_formats()) {
    const std::string own = file.report(format.make);
    // Reuses the same path, which is fine because own is already a copy in memory.
    const std::string made = file.report([&format](std::FILE* out, const ReportSettings& s) {
      return make_reporter(format.value, out, s);
    });
    EXPECT_NE(own.find("only_scenario"), std::string::npos) << format.name << ":\n" << own;
    EXPECT_NE(own.find("the check failed"), std::string::npos) << format.name << ":\n" << own;
    EXPECT_EQ(made, own) << format.name;
    EXPECT_TRUE(reports.insert(own).second) << format.name << " reports as another row does:\n"
                                            << own;
  }
}

}  // namespace
}  // namespace zell::harness
