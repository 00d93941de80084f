// Every about text of the command tree and every help text of its arguments, word for word.
// The table is the grammar's reference; the test walks the tree that Cli::build_command builds,
// so a text changed, lost or added anywhere in it fails here.
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace {

using zell::cli::Cli;
using zell::cli::Command;

// One expected text. The first two fields form the key under which collect() stores the same text
// from the built tree, so they have to be spelled exactly as it spells them.
struct Text {
  // Names are joined by one space and the root's own name is left out: "live start", not "zell
  // live start".
  const char* command;  // "" for the root, "live start" for a live subcommand
  // The id is the argument's internal name, with underscores where it has them, such as
  // "reply_to"; it is not the spelling of an option on the command line.
  const char* arg;      // "" for the command's about text, else the argument's id
  // Compared whole and byte for byte, so a changed space, dash or arrow counts as a difference.
  // Texts that hold double quotes are written as raw strings to keep them readable.
  const char* text;
};

// The order of the rows does not matter, since the test loads them into a map. Each pair of
// command and argument must stand here once: a second row with the same pair would replace the
// first, and the first would then go unchecked. A command needs a row for its about text; an
// argument needs one only when it has a help text. A new subcommand of `live` is entered with its
// full path, as in "live stop".
const Text kTexts[] = {
    {"", "",
     "Viraduv zell messaging for Claude Code"},
    {"setup", "",
     "Register a perch (listener inbox)"},
    {"poll", "",
     "Poll for incoming messages"},
    {"send", "",
     "Send a message to a target perch (fire-and-forget)"},
    {"ring", "",
     "Send a message and wait for reply (alias: ask)"},
    {"list", "",
     "List active perches. Default emits one terse line per agent (TAG:id). Pass --verbose for the full info.json dump and pending counts. Use --all to include offline, --offline for offline-only, --here to filter by current repo (matched via info.json.project_history overlap)"},
    {"whoami", "",
     "Identify which active perch belongs to this session"},
    {"stop", "",
     "Stop a perch or all perches"},
    {"cleanup-session", "",
     "Clean up a session"},
    {"gsd-setup", "",
     "Set up GSD workflow"},
    {"reboot", "",
     "Reboot an agent"},
    {"signoff", "",
     "Deprecated: use `live signoff` instead"},
    {"stash", "",
     "Deprecated: use signoff instead"},
    {"reply", "",
     "Deprecated: use `send --reply-to` instead"},
    {"session-resume", "",
     "Resume a session"},
    {"plugin-session-start", "",
     "Plugin SessionStart hook handler (env var injection + session-resume)"},
    {"live", "",
     "Live agent subcommands"},
    {"new-alarm", "",
     "Schedule a one-shot timed reminder. The Self listener owns firing (relocated under $ZELL in Phase 18.7)"},
    {"version-remind", "",
     "DEPRECATED (hotfix-260517-6om): 'Remind me later' AUQ option removed in v1.10.12 due to infinite-loop risk (sentinel rollback → next Stop fires immediately → loop). Subcommand retained for any in-flight invocations from older block payloads; do NOT advertise. Future cleanup: full removal in a later milestone"},
    {"hook-subagent-start", "",
     "Hidden: SubagentStart hook handler (reads stdin JSON)"},
    {"hook-subagent-stop", "",
     "Hidden: SubagentStop hook handler (reads stdin JSON)"},
    {"list-working", "",
     "List active working perches"},
    {"_psyche-wrapper", "",
     "Hidden: Psyche wrapper loop (spawned by live start)"},
    {"_spine-wrapper", "",
     "Hidden: Spine wrapper loop (spawned by boot-spine)"},
    {"_touch-wrapper", "",
     "Hidden: Touch health-check loop (spawned by Spine wrapper)"},
    {"hook-check", "",
     "Hidden: PreToolUse hook handler (reads stdin JSON)"},
    {"hook-idle", "",
     "Hidden: Notification|idle_prompt hook handler (reads stdin JSON)"},
    {"hook-prompt", "",
     "Hidden: UserPromptSubmit hook handler (reads stdin JSON)"},
    {"doctor", "",
     "Run diagnostic checks on zell/kiv health"},
    {"_echo-commune", "",
     "Hidden: Echo commune handler (spawned by wrapper sentinel or Phase 29 trigger paths)"},
    {"poll", "timeout",
     "TCP accept timeout in milliseconds (default: 500)"},
    {"poll", "session_id",
     "Use this session ID instead of generating one (accepts Claude Code UUID)"},
    {"poll", "pulse_interval",
     "Pulse interval in seconds. Emit PULSE_TRIGGER and exit after this many seconds with no message"},
    {"poll", "parent",
     "Phase 25.4 D-01/D-02: explicit parent id for nested perch-path composition. When set, perch-path writes (info.json, ready, status, inbox/) land under `zellery/<parent>/nested/<id>/`. When omitted, behavior is unchanged (flat). Passed by the Psyche wrapper at `src/live/wrapper/mod::poll_psyche`. See `.planning/phases/25.4-.../25.4-CONTEXT.md` (D-02, D-04)"},
    {"poll", "once",
     "Exit after delivering one event (legacy one-shot mode for Bash fallback callers). Default behavior is stream mode (long-running, one <EVENT> line per delivery)"},
    {"send", "reply_to",
     "Reply to a sender"},
    {"send", "deferred",
     "Deferred delivery: spool only, no TCP wake. Hooks deliver on natural cadence"},
    {"list", "all",
     "Include offline perches alongside online ones"},
    {"list", "offline",
     "Show only offline perches (mutually exclusive with --all)"},
    {"list", "here",
     "Filter perches by current-cwd repo-name overlap (project_history)"},
    {"list", "verbose",
     "Show full per-agent info.json dump and pending count. Default emits one terse `{TAG}:{id}` line per agent"},
    {"new-alarm", "message_file",
     "Optional path to a file whose contents are used as the alarm body. Takes precedence over stdin when set. Positional message args still win over both (MSYS-safe transports, D-14)"},
    {"version-remind", "old",
     "The previous version to roll the sentinel back to (e.g. `1.10.9`). MUST match the `old` value from the <kiv-version-changelog> block Claude received — the subcommand has no way to infer it otherwise"},
    {"_psyche-wrapper", "pulse_psyche",
     R"(260523-648: pulse-psyche gate passed as positional `"1"`/`"0"`. Parsed via `arg == "1"` inside the dispatch arm. Trailing slot per argv ordering `[wrapper, id, period, gen, session_name, pulse_psyche]`)"},
    {"doctor", "fix",
     "Auto-fix issues (clean stale perches, registry entries)"},
    {"_echo-commune", "force",
     "Phase 29 D12: bypass cadence + sentinel gates (wrapper-side check). PRESERVES the `ZELL_ECHO_COMMUNE` recursion guard and the freshness invariant (no `--resume`) unconditionally. Defaults to false so the existing Stop-hook and cadence callers stay backward compatible"},
    {"_echo-commune", "forward_to_self",
     R"(Phase 29 D8: when true, the subprocess dual-dispatches the `<EVENT type="echo_commune" ...>` envelope to Self's inbox in addition to the existing Psyche-bundle delivery. Defaults to false so cadence + Stop-hook fires stay Psyche-only)"},
    {"live start", "",
     "Start a live agent"},
    {"live start", "pulse_psyche",
     "260523-648: when set, routine cadence wakes (PULSE_TRIGGER) invoke the Psyche LLM resume turn. When unset (default), cadence wakes fire only the echo-commune gate"},
    {"live stop", "",
     "Stop a live agent or all live agents"},
    {"live list", "",
     "List live agents. Default emits one terse line per agent (TAG:id). Pass --verbose for the full info.json dump and pending counts. Use --all to include offline, --offline for offline-only, --here to filter by current repo"},
    {"live list", "all",
     "Include offline live agents alongside online ones"},
    {"live list", "offline",
     "Show only offline live agents (mutually exclusive with --all)"},
    {"live list", "here",
     "Filter live agents by current-cwd repo-name overlap (project_history)"},
    {"live list", "verbose",
     "Show full per-agent info.json dump and pending count. Default emits one terse `{TAG}:{id}` line per agent"},
    {"live commune", "",
     "Send a communal update (reads message body from stdin)"},
    {"live pulse-wait", "",
     "Wait for a pulse"},
    {"live list-psyches", "",
     "List psyche processes"},
    {"live psyche-download", "",
     "Download psyche state"},
    {"live clear-psyche", "",
     "Clear psyche state"},
    {"live suppress-drift", "",
     R"(Write a per-(self_id, project) drift suppression marker so future psyche-download invocations skip the same-project drift directive (D-09 "Don't ask again" option))"},
    {"live revive", "",
     "Revive a live agent"},
    {"live revive", "pulse_psyche",
     "260523-648: see LiveCommands::Start"},
    {"live boot-spine", "",
     "Start the Spine supervisor"},
    {"live signoff", "",
     "Graceful signoff with INIT_SIGNOFF"},
    {"live signoff", "message",
     "Optional final commune message bundled with signoff"},
    {"live amend-signoff", "",
     "Amend Psyche context after signoff with additional notes"},
    {"live fork", "",
     "Fork an existing live agent's psyche state to a new ID and start it. Copies {src}.md and {src}-memformat.xml from psyche_dir, then runs `live start <new_id>`. Both ids are validated against id_validate regex"},
    {"live fork", "src",
     "Source agent ID — must have an existing context file in psyches/tracked/"},
    {"live fork", "new_id",
     "New agent ID — must not already have an zellery perch"},
    {"live fork", "pulse_psyche",
     "260523-648: see LiveCommands::Start"},
    {"live pick-spec", "",
     "Build an AskUserQuestion-ready JSON spec for /kiv:live no-arg picker. Without --resolve, emits an `auto`/`pick`/`prompt-new` spec based on project-local repo history. With --resolve <name>, emits a `resolve` spec describing cross-repo collision state for that name"},
    {"live pick-spec", "resolve",
     R"(Resolve a user-typed agent name against project + zellery state. When set, output kind is "resolve" instead of auto/pick/prompt-new)"},
};

using Key = std::pair<std::string, std::string>;

// Every non-empty about and help text of the tree under `command`, keyed like the table.
void collect(const Command& command, const std::string& path, std::map<Key, std::string>& out) {
  // The about text is stored even when it is empty, unlike a help text below. So each command of
  // the tree has a key, and one added without a row in the table fails as unexpected even if
  // nobody gave it a text.
  out[{path, ""}] = std::string(command.about());
  // The command's path is part of the key, so arguments that share an id stay apart:
  // `pulse_psyche` has its own entry under "live start", "live revive" and "live fork".
  for (const auto& arg : command.arguments()) {
    // An argument without help leaves no key. That lets the table omit it, and it also makes a
    // lost help text visible: the row is still in the table, but the tree no longer has an entry
    // for it.
    if (!arg.help().empty()) out[{path, std::string(arg.id())}] = std::string(arg.help());
  }
  // Goes down depth first and ends at commands that have no subcommands. All levels write into the
  // same map, so the caller gets one flat list for the whole tree.
  for (const Command& sub : command.subcommands()) {
    // The root is called with an empty path, and the test for it keeps a leading space out of the
    // keys. The path grows from "" to "live" and then to "live start"; without the test the last
    // would be " live start" and match no row.
    collect(sub, path.empty() ? std::string(sub.name()) : path + " " + std::string(sub.name()),
            out);
  }
}

// Compares in both directions, because neither loop is enough alone. The first goes through the
// table and finds texts that are lost or changed; the second goes through the tree and finds those
// the table does not know. An argument whose id changes is therefore reported twice, as missing
// under the old id and as unexpected under the new one.
TEST(CliTexts, EveryAboutAndHelpTextIsTheGrammarsWordForWord) {
  std::map<Key, std::string> built;
  // Starting with an empty path gives the root's about text the key of two empty strings, which is
  // the first row of the table.
  collect(Cli::build_command(), "", built);
  std::map<Key, std::string> expected;
  // The literals become std::string here, in the key as well as the value, so the lookups and
  // comparisons below go by content and not by the address of a pointer. Being a map, it also
  // makes the failures come out sorted by command and then by argument.
  for (const Text& row : kTexts) expected[{row.command, row.arg}] = row.text;

  for (const auto& [key, text] : expected) {
    // Looked up with find() because operator[] would insert an empty text for a missing key. The
    // failure would then read as a changed text instead of a lost one, and the tree's map would
    // hold an entry the tree does not have.
    const auto found = built.find(key);
    if (found == built.end()) {
      ADD_FAILURE() << "no text for '" << key.first << "' " << key.second;
      // ADD_FAILURE records the failure and goes on, so the loop has to skip this key itself:
      // `found` is the end iterator and must not be dereferenced below.
      continue;
    }
    // EXPECT rather than ASSERT, so that one run lists all the texts that differ after a larger
    // change to the grammar.
    EXPECT_EQ(found->second, text) << "'" << key.first << "' " << key.second;
  }
  // Nothing beyond the table: an argument without a help text in it shows none.
  for (const auto& [key, text] : built) {
    // Only the presence of the key matters here, as the first loop has already compared the texts
    // of keys that both maps hold. The text is printed so that a missing row can be filled in from
    // the message.
    EXPECT_TRUE(expected.count(key)) << "unexpected text for '" << key.first << "' " << key.second
                                     << ": " << text;
  }
}

}  // namespace
