/*
 * Checks how the command line is parsed and how its override reaches the environment. Parsing
 * yields either a Cli to start with or a CliExit with a status, and writes to the two streams it
 * is handed, so the tests read string streams in place of the real output. The export test builds
 * a Cli directly and looks at the process's own environment, which it resets for each row.
 */
#include "kestrova/app/cli.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace kestrova::app {
namespace {

// Each row expects either an exit status with text on one stream, or a start with the given
// override and no output. Status 0 stands for help and version, 2 for a usage error.
TEST(CommandLine, Table) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<int> exit;                 // nullopt: start the application
    std::optional<std::string> rurevarav;    // when starting
    const char* out_has = "";                // text expected on stdout
    const char* err_has = "";                // text expected on stderr
  };
  const Row rows[] = {
      {"no arguments", {}, std::nullopt, std::nullopt},
      {"override", {"--rurevarav", "https://c.test:8443/x"}, std::nullopt, "https://c.test:8443/x"},
      {"override with =", {"--rurevarav=http://127.0.0.1:9"}, std::nullopt, "http://127.0.0.1:9"},
      {"empty override", {"--rurevarav", ""}, std::nullopt, ""},
      {"text kept as given", {"--rurevarav", " not a url "}, std::nullopt, " not a url "},
      {"short help", {"-h"}, 0, std::nullopt, "Usage: viewer-app [OPTIONS]"},
      {"long help", {"--help"}, 0, std::nullopt, "without touching state.json"},
      {"short version", {"-V"}, 0, std::nullopt, "viewer-app 0.1.0"},
      {"long version", {"--version"}, 0, std::nullopt, "viewer-app 0.1.0"},
      {"unknown option", {"--bogus"}, 2, std::nullopt, "", "--bogus"},
      {"stray argument", {"extra"}, 2, std::nullopt, "", "extra"},
      {"missing value", {"--rurevarav"}, 2, std::nullopt, "", "--rurevarav"},
      {"given twice", {"--rurevarav", "a", "--rurevarav", "b"}, 2, std::nullopt, "", "--rurevarav"},
      {"short form does not exist", {"-r", "x"}, 2, std::nullopt, "", "-r"},
      {"value not UTF-8", {"--rurevarav", "http://\xff"}, 2, std::nullopt, "", "UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The parser expects the program name first, as in main's argv, so rows list only what follows
    // it.
    std::vector<std::string> argv{"viewer-app"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::ostringstream out, err;
    auto parsed = parse_command_line(argv, out, err);
    if (row.exit) {
      // ASSERT, because std::get on the other alternative would throw.
      ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
      EXPECT_EQ(std::get<CliExit>(parsed).status, *row.exit);
      // Help and version go to stdout only; errors to stderr only.
      if (*row.exit == 0) {
        EXPECT_NE(out.str().find(row.out_has), std::string::npos) << out.str();
        EXPECT_EQ(err.str(), "");
      } else {
        EXPECT_NE(err.str().find(row.err_has), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << err.str();
      // Both sides are optionals, so an empty override and a missing one count as different
      // results.
      EXPECT_EQ(std::get<Cli>(parsed).rurevarav, row.rurevarav);
      EXPECT_EQ(out.str() + err.str(), "");
    }
  }
}

// The two forms differ: -h leaves out the example, while --help includes it and closes the
// sentence on persistence with a full stop and a line break.
TEST(CommandLine, HelpTexts) {
  std::ostringstream short_help, long_help, err;
  parse_command_line({"viewer-app", "-h"}, short_help, err);
  parse_command_line({"viewer-app", "--help"}, long_help, err);
  EXPECT_NE(short_help.str().find("Kestrova viewer (GUI)"), std::string::npos);
  EXPECT_NE(short_help.str().find("--rurevarav URL"), std::string::npos);
  EXPECT_NE(short_help.str().find("Not persisted — next launch without the flag reverts"), std::string::npos);
  EXPECT_EQ(short_help.str().find("Example:"), std::string::npos);
  EXPECT_NE(long_help.str().find("reverts.\n"), std::string::npos) << long_help.str();
  EXPECT_NE(long_help.str().find("viewer-app --rurevarav http://127.0.0.1:8080"), std::string::npos);
}

// An option given as empty text must still replace the inherited value, leaving the variable set
// but empty. Only a missing option leaves the environment as it was.
TEST(CommandLine, ExportsTheOverrideOnlyWhenGiven) {
  struct Row {
    const char* name;
    const char* inherited;  // nullptr: unset
    std::optional<std::string> option;
    const char* expected;   // nullptr: unset
  };
  const Row rows[] = {
      {"option wins", "https://env.test", "https://cli.test", "https://cli.test"},
      {"empty option gives an empty variable", "https://env.test", "", ""},
      {"inherited stays without the option", "https://env.test", std::nullopt, "https://env.test"},
      {"unset stays unset", nullptr, std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The environment outlives a row, so each one first puts the variable into its own starting
    // state; otherwise the previous row's export would show through.
    if (row.inherited) ::setenv("KR_RUREVARAV_URL", row.inherited, 1);
    else ::unsetenv("KR_RUREVARAV_URL");
    export_overrides(Cli{row.option});
    const char* now = std::getenv("KR_RUREVARAV_URL");
    if (row.expected) {
      // EXPECT_STREQ treats a null pointer as a mismatch, but this says plainly that the variable
      // is unset and ends the test there.
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, row.expected);
    } else {
      EXPECT_EQ(now, nullptr);
    }
  }
  ::unsetenv("KR_RUREVARAV_URL");
}

}  // namespace
}  // namespace kestrova::app
