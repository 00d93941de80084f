#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness/reporters/human_report.h"
#include "harness/reporters/stream_reporter.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace zell::harness {

namespace {

// The characters XML text writes as references: markup, and a carriage return, which XML readers
// would turn into a line feed.
constexpr text::CharEscape kXmlEscapes[] = {{'&', "&amp;"},   {'<', "&lt;"},    {'>', "&gt;"},
                                            {'"', "&quot;"},  {'\'', "&apos;"}, {'\r', "&#13;"}};

// And in an attribute value line feeds and tabs as well, since XML readers turn raw ones into
// spaces there.
constexpr text::CharEscape kAttributeEscapes[] = {{'\n', "&#10;"}, {'\t', "&#9;"}};

// Appends `c` (below 0x80) as XML text holds it.
void append_xml_ascii(std::string& out, unsigned char c) {
  if (const auto escape = text::escape_in(kXmlEscapes, static_cast<char>(c))) {
    out += *escape;
  } else if (c < 0x20 && c != '\t' && c != '\n') {
    out += text::kReplacementUtf8;
  } else {
    out += static_cast<char>(c);
  }
}

// Text made safe for XML 1.0: markup characters escaped; each byte of an invalid UTF-8 sequence,
// and each control character, U+FFFE and U+FFFF (which XML cannot carry), written as U+FFFD for
// each of its bytes.
std::string xml_text(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      append_xml_ascii(out, static_cast<unsigned char>(in[i]));
      ++i;
      continue;
    }
    const text::Decoded d = text::decode_utf8(in, i);
    if (d.valid && d.code != 0xFFFE && d.code != 0xFFFF) {
      out.append(in.substr(i, d.length));
    } else {
      for (std::size_t k = 0; k < d.length; ++k) out += text::kReplacementUtf8;
    }
    i += d.length;
  }
  return out;
}

std::string xml_attribute(std::string_view in) {
  std::string out;
  for (const char c : xml_text(in)) {
    const auto escape = text::escape_in(kAttributeEscapes, c);
    out += escape ? *escape : std::string_view(&c, 1);
  }
  return out;
}

// JUnit XML, written once at the end since the format wraps every case in one document. JUnit
// has no listing of its own: --list writes pretty's, as libtest's does.
class JunitReporter final : public StreamReporter {
 public:
  JunitReporter(std::FILE* out, const ReportSettings& settings)
      : StreamReporter(out, settings), listing_(make_pretty_reporter(out, settings)) {}

  void discovery_started() override { listing_->discovery_started(); }
  void test_discovered(const Discovered& test) override { listing_->test_discovered(test); }
  void discovery_finished(const DiscoveryEnd& end) override { listing_->discovery_finished(end); }

  // The declaration as the run starts, as libtest writes it: a stream that cannot be written
  // shows at once, not only when the run is over.
  void suite_started(const RunStart& start) override {
    write_now("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    suite_name_ = xml_attribute(start.suite_name);
    properties_.assign(start.properties.begin(), start.properties.end());
  }
  void test_started(std::string_view) override {}
  void test_running_long(std::string_view, std::uint64_t) override {}
  void test_finished(const TestResult& result) override { results_.push_back(result); }

  void suite_finished(const RunEnd& end) override {
    std::sort(results_.begin(), results_.end(),
              [](const TestResult& a, const TestResult& b) { return a.name < b.name; });
    std::string xml = "<testsuites>\n" + testsuite_head(end.summary) + properties();
    for (const auto& r : results_) xml += testcase(r);
    if (!end.summary.error.empty()) {
      xml += "    <system-err>" + xml_text(terminal_safe(end.summary.error)) + "</system-err>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    write_now(xml);
  }

 private:
  std::string testsuite_head(const Summary& s) const {
    char head[256];
    // Each interrupted case holds an <error>; a run that failed besides its scenarios with none
    // of them still counts one error, told in the testsuite's <system-err>.
    const std::size_t errors = s.interrupted != 0 ? s.interrupted : (s.error.empty() ? 0 : 1);
    std::snprintf(head, sizeof head,
                  "\" tests=\"%zu\" failures=\"%zu\" errors=\"%zu\" skipped=\"%zu\" time=\"%.3f\">\n",
                  s.passed + s.failed + s.ignored + s.interrupted, s.failed, errors, s.ignored,
                  s.seconds);
    return "  <testsuite name=\"" + suite_name_ + head;
  }

  // A case's own output, or nothing when there is none.
  static std::string system_out(std::string_view text) {
    if (text.empty()) return "";
    return "      <system-out>" + xml_text(terminal_safe(text)) + "</system-out>\n";
  }

  std::string properties() const {
    if (properties_.empty()) return "";
    std::string xml = "    <properties>\n";
    for (const auto& p : properties_) {
      xml += "      <property name=\"" + xml_attribute(p.name) + "\" value=\"" +
             xml_attribute(p.value) + "\"/>\n";
    }
    return xml + "    </properties>\n";
  }

  std::string testcase(const TestResult& r) const {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", r.seconds);
    const std::string head = "    <testcase classname=\"" + suite_name_ + "\" name=\"" +
                             xml_attribute(r.name) + "\" time=\"" + time + "\"";
    switch (r.outcome) {
      case Outcome::ok:
        if (!settings_.show_output || r.captured.empty()) return head + "/>\n";
        return head + ">\n" + system_out(r.captured) + "    </testcase>\n";
      case Outcome::ignored:
        return head + ">\n      <skipped message=\"" + xml_attribute(terminal_safe(r.message)) +
               "\"/>\n    </testcase>\n";
      case Outcome::interrupted: {
        const auto [before, after] = captured_around_failure(r);
        return head + ">\n      <error message=\"" + xml_attribute(r.message) +
               "\" type=\"interrupted\">" +
               xml_text(std::string(before) + location_line(r) + "\n" + r.message) + "</error>\n" +
               system_out(after) + "    </testcase>\n";
      }
      case Outcome::failed: break;
    }
    if (r.time_limit_exceeded) {
      return head + ">\n      <failure message=\"time limit exceeded\" type=\"timeout\">" +
             xml_text(terminal_safe(r.captured)) + "</failure>\n    </testcase>\n";
    }
    // The failure holds what came before it and the message, as it always has; what the
    // scenario printed as it unwound (the transcript of its runs) is the case's own output.
    const auto [before, after] = captured_around_failure(r);
    // Every text of the tool's it holds is escaped as the human formats escape it.
    return head + ">\n      <failure message=\"" + xml_attribute(terminal_safe(r.message)) +
           "\" type=\"failure\">" +
           xml_text(terminal_safe(std::string(before) + location_line(r) + "\n" + r.message)) +
           "</failure>\n" +
           system_out(after) + "    </testcase>\n";
  }

  std::unique_ptr<Reporter> listing_;
  std::string suite_name_;  // as an attribute value
  std::vector<ReportProperty> properties_;
  std::vector<TestResult> results_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::FILE* out, const ReportSettings& settings) {
  return std::make_unique<JunitReporter>(out, settings);
}

}  // namespace zell::harness
