// The shell's command line: modes, refusals and the help text.
#include "shell/identity/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace larkspire::shell {
namespace {

// Each case runs parse_command_line on one argument list: a case with a mode expects success with
// that mode and flags, and a case without one expects a refusal whose text contains error_part.
// The table shows that options match whole and by case, that "--background" may repeat while
// "--version" may not, that "--help" excludes other modes, and that "--gapplication-service"
// combines with another mode.
TEST(CommandLine, ModesAndRefusals) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<RunMode> mode;   // nothing: refused
    const char* error_part;        // in the refusal's text
    // Both flags default to false, so only the background and service cases spell them out.
    bool background = false;
    bool service = false;
  } cases[] = {
      {{}, RunMode::Window, ""},
      {{"--self-check"}, RunMode::SelfCheck, ""},
      {{"--help"}, RunMode::Help, ""},
      {{"--version"}, RunMode::Version, ""},
      {{"--background"}, RunMode::Window, "", true},
      {{"--background", "--background"}, RunMode::Window, "", true},
      {{"--background=1"}, std::nullopt, "unknown option '--background=1'"},
      {{"--gapplication-service"}, RunMode::Window, "", false, true},
      {{"--gapplication-service", "--self-check"}, RunMode::SelfCheck, "", false, true},
      {{"--tray"}, std::nullopt, "unknown option '--tray'"},
      {{"--self-check=yes"}, std::nullopt, "unknown option '--self-check=yes'"},
      {{"-h"}, std::nullopt, "unknown option '-h'"},
      {{"--SELF-CHECK"}, std::nullopt, "unknown option"},
      {{"https://portal.example"}, std::nullopt, "unexpected argument 'https://portal.example'"},
      {{"--self-check", "extra"}, std::nullopt, "unexpected argument 'extra'"},
      {{""}, std::nullopt, "unexpected argument ''"},
      {{"--help", "--self-check"}, std::nullopt, "'--help' and '--self-check' cannot be used together"},
      {{"--version", "--version"}, std::nullopt, "cannot be used together"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joining the arguments with a space after each names the failing case in the trace, e.g.
    // "--self-check extra ".
    for (auto a : c.arguments) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    const auto parsed = parse_command_line(c.arguments);
    if (c.mode) {
      // ASSERT ends the case before parsed is dereferenced, and the streamed error shows why it
      // was refused.
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(parsed->mode, *c.mode);
      EXPECT_EQ(parsed->background, c.background);
      EXPECT_EQ(parsed->service, c.service);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // Matching a substring lets cases such as "--SELF-CHECK" or "--version --version" check only
      // the key phrase.
      EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
  }
}

// The help must begin with the usage line for the given program name. It must also list each
// option indented by two spaces and followed by a space, so a name that turns up only inside some
// other line's text does not count.
TEST(CommandLine, HelpNamesEveryOption) {
  const std::string help = command_line_help("larkspire-portal");
  EXPECT_TRUE(help.starts_with("Usage: larkspire-portal [OPTION]\n"));
  for (const char* option : {"--self-check", "--help", "--version", "--background", "--gapplication-service"}) {
    EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace larkspire::shell
