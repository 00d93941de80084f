// What the forwarding witness records of a start and how it is told to answer: every byte comes
// back as it went in, and a record that is not one is refused with where it stops.
#include "witness/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace witness = zell::witness;

TEST(WitnessRecord, StartsComeBackByteForByte) {
  witness::Start first;
  // The explicit length 8 (3 + 1 + 4) keeps the NUL and what follows it; built from the literal
  // alone, the string would end at "nul". The next argument, ff fe, is not valid UTF-8, so the
  // format may not assume text.
  first.args = {"whoami", "", "two words", "line\nend", std::string("nul\0byte", 8), "\xff\xfe",
                "gr\u00fc\u00dfe"};
  // An entry is matched to its variable by position. An unset variable (nullopt) and one set to
  // the empty string must stay distinct.
  first.vars = {"/home/a b", std::nullopt, "", "1", std::nullopt, "0"};
  first.working_dir = "/w\u00e4rk";
  first.stdin_state = "empty";
  witness::Start second;
  // One entry for each recorded variable, all unset; args stays empty, so a start without
  // arguments is covered too.
  second.vars.assign(witness::kRecordedVars.size(), std::nullopt);
  second.stdin_state = "open";

  // Records are simply joined, so the decoder has to find by itself where one ends and the next
  // begins.
  const auto starts = witness::decode_starts(witness::encode(first) + witness::encode(second));
  ASSERT_TRUE(starts) << starts.error();
  // Fatal on a mismatch, because the checks below index both elements.
  ASSERT_EQ(starts->size(), 2u);
  EXPECT_EQ((*starts)[0].args, first.args);
  EXPECT_EQ((*starts)[0].vars, first.vars);
  EXPECT_EQ((*starts)[0].working_dir, first.working_dir);
  EXPECT_EQ((*starts)[0].stdin_state, "empty");
  EXPECT_TRUE((*starts)[1].args.empty());
  EXPECT_EQ((*starts)[1].vars, second.vars);
  EXPECT_EQ((*starts)[1].stdin_state, "open");
}

TEST(WitnessRecord, AnAnswerComesBackWhole) {
  const witness::Answer answer{-7, "out \"line\"", ""};
  const auto back = witness::decode_answer(witness::encode(answer));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->exit_code, -7);
  EXPECT_EQ(back->stdout_line, answer.stdout_line);
  EXPECT_EQ(back->stderr_line, "");
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct BadText {
  std::string name;
  std::string text;
  std::string error;  // how the error starts
};

class WitnessRecordRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(WitnessRecordRefuses, SayingWhereItStops) {
  const auto& c = GetParam();
  const auto starts = witness::decode_starts(c.text);
  ASSERT_FALSE(starts);
  // rfind from position 0 matches only a prefix, so the wording after it may vary.
  EXPECT_EQ(starts.error().rfind(c.error, 0), 0u) << starts.error();
}

std::string whole_start() {
  witness::Start start;
  start.vars.assign(witness::kRecordedVars.size(), std::nullopt);
  start.stdin_state = "empty";
  return witness::encode(start);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WitnessRecordRefuses,
    ::testing::Values(
        BadText{"cut_off", whole_start().substr(0, whole_start().size() - 4),
                "the last record has no end (a start that was cut off)"},
        BadText{"foreign_text", "hello\n", "record line 1: expected the start of a record"},
        BadText{"not_hex", "start\narg =zz\n", "record line 2: not hex"},
        BadText{"odd_hex", "start\narg =616\n", "record line 2: not hex"},
        BadText{"variables_out_of_order", "start\nvar KIV_HOME unset\n",
                "record line 2: a variable out of its order"},
        BadText{"without_variables", "start\nend\n", "record line 2: a record without its variables"},
        BadText{"unknown_line", "start\nwho knows\n", "record line 2: an unknown line"}),
    [](const ::testing::TestParamInfo<BadText>& param) { return param.param.name; });

TEST(WitnessRecord, AnAnswerWithoutAnExitStatusIsRefused) {
  EXPECT_FALSE(witness::decode_answer("stdout 61\n"));
  EXPECT_FALSE(witness::decode_answer("exit seven\n"));
  // The exit line is good here; the lone digit "6" is half a byte and spoils the answer.
  EXPECT_FALSE(witness::decode_answer("exit 0\nstdout 6\n"));
}

}  // namespace
