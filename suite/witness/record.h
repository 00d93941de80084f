// What the forwarding witness is told and what it records, as the files beside it in its install
// directory hold them. Both are text of one item a line, every byte string written as hex, so
// that an argument holding line ends, quotes or bytes that are not UTF-8 comes back unchanged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "handoff/contract.h"

namespace zell::witness {

// Beside the witness: how to answer (written by the scenario before a run), and one record per
// start (appended by the witness).
inline constexpr std::string_view kAnswerFileName = "witness-answer.txt";
inline constexpr std::string_view kRecordFileName = "witness-record.txt";

// The variables each start records, in this order.
inline constexpr std::array<std::string_view, 6> kRecordedVars = {
    contract::kHomeVar,           contract::kUserProfileVar,  contract::kKivHomeVar,
    contract::kTrampolineGuardVar, contract::kHandoffChildVar, contract::kUnderWrapperVar};

// How the witness answers a start: a line on each stream, then this exit status.
struct Answer {
  int exit_code = 0;
  std::string stdout_line;
  std::string stderr_line;
};

// What one start received.
struct Start {
  std::vector<std::string> args;                // without the program name
  std::vector<std::optional<std::string>> vars;  // the values of kRecordedVars, in order
  std::string working_dir;
  std::string stdin_state;  // one word of stdin_probe.h
};

std::string encode(const Answer& answer);
base::Expected<Answer, std::string> decode_answer(std::string_view text);

std::string encode(const Start& start);
// Every start in `text`, in order; the error says where the text stops being a record.
base::Expected<std::vector<Start>, std::string> decode_starts(std::string_view text);

}  // namespace zell::witness
