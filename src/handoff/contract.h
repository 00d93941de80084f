// What the handoff suite relies on when it runs the tool as a child process: the variables it
// sets, the exit codes and the markers it looks for. The reference tool prints exactly these.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zell::contract {

// Environment switches; each is on when set to exactly "1".
inline constexpr std::string_view kHandoffChildVar = "ZELL_HANDOFF_CHILD";
inline constexpr std::string_view kUnderWrapperVar = "ZELL_UNDER_WRAPPER";
inline constexpr std::string_view kTrampolineGuardVar = "KIV_TRAMPOLINE_GUARD";
inline constexpr std::string_view kSwitchOn = "1";
// The agent session a command runs in; `poll` records it and `whoami` looks for it.
inline constexpr std::string_view kSessionIdVar = "ZELL_SESSION_ID";
// The three switches above, every one of them once (the installed-copy stand-in of the tool's
// tests prints them in this order).
inline constexpr std::array<std::string_view, 3> kSwitchVars = {
    kTrampolineGuardVar, kHandoffChildVar, kUnderWrapperVar};
// What a caller's shell may export that the tool reads as its handoff state: the switches, then
// the session. The suite keeps every one of them from the CLI under test unless a scenario sets
// it; the mutation proof exports them all to show that the verdicts do not change.
inline constexpr auto kCallerVars = [] {
  std::array<std::string_view, kSwitchVars.size() + 1> all{};
  for (std::size_t i = 0; i < kSwitchVars.size(); ++i) all[i] = kSwitchVars[i];
  all.back() = kSessionIdVar;
  return all;
}();

// Homes.
inline constexpr std::string_view kHomeVar = "HOME";
inline constexpr std::string_view kUserProfileVar = "USERPROFILE";
inline constexpr std::string_view kKivHomeVar = "KIV_HOME";
inline constexpr std::string_view kKivDirName = ".kiv";
inline constexpr std::string_view kPerchRootName = "zellery";
inline constexpr std::string_view kNestedDirName = "nested";
inline constexpr std::string_view kPsycheSuffix = "-psyche";

// Exit codes.
inline constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
inline constexpr int kWrapperDeferExitCode = 2;
inline constexpr int kDuplicateExitCode = 1;

// Markers on standard error unless said otherwise.
inline constexpr std::string_view kTrampolineMarker = "HANDOFF: trampoline ->";
inline constexpr std::string_view kTrampolineExecFailed = "trampoline exec failed";
inline constexpr std::string_view kTrampolineSpawnFailed = "trampoline spawn failed";
inline constexpr std::string_view kBubbleMarker = "HANDOFF_BUBBLE:";  // followed by the perch id
inline constexpr std::string_view kDeferMarker = "HANDOFF_DEFER:";    // followed by the perch id
inline constexpr std::string_view kRelayMarkerHead = "HANDOFF:";      // then the id, then kRelayMarkerTail
inline constexpr std::string_view kRelayMarkerTail = " target=";
inline constexpr std::string_view kDuplicateMarker = "DUPLICATE:";
inline constexpr std::string_view kPulseTrigger = "PULSE_TRIGGER";  // on standard output
inline constexpr std::string_view kNoListenersHint =
    "No online listeners. Pass --all to include offline.";
inline constexpr std::string_view kHelpBanner = "Viraduv zell messaging";

// The plugin manifest of the Claude Code installation.
inline constexpr std::string_view kManifestRelativeDir = ".claude/plugins";
inline constexpr std::string_view kManifestFileName = "installed_plugins.json";
inline constexpr std::string_view kPluginKey = "kiv@tesmo";

// The tool's executable file name on this platform.
#ifdef _WIN32
inline constexpr std::string_view kExecutableName = "zell.exe";
#else
inline constexpr std::string_view kExecutableName = "zell";
#endif

}  // namespace zell::contract
