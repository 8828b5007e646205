/*
 * Turns the arguments into either a Cli to run with or a CliExit whose status ends the process.
 * Parsing reads the override and prints help, version or errors to the given streams; a separate
 * step then puts the override into the environment, where later lookups find it. That export has
 * to come before anything reads KR_RUREVARAV_URL.
 */
#include "kestrova/app/cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdlib>
#include <ostream>

namespace kestrova::app {

namespace {

constexpr const char* kName = "viewer-app";
constexpr const char* kVersion = "viewer-app 0.1.0";
constexpr const char* kAbout = "Kestrova viewer (GUI)";
constexpr const char* kLongAbout =
    "Kestrova viewer (GUI)\n\n"
    "The command line carries launch-time overrides, so that a built application can be "
    "pointed at a different conductor for one run without touching state.json or setting "
    "KR_RUREVARAV_URL in the shell.";
constexpr const char* kOptionHelp =
    "Override the conductor URL for this launch. Precedence: CLI > `KR_RUREVARAV_URL` env var > "
    "persisted state > compile-time default. Not persisted — next launch without the flag reverts";

std::string long_option_help() {
  return std::string(kOptionHelp) + ".\n\nExample: viewer-app --rurevarav http://127.0.0.1:8080";
}

// Decodes one character per round: the lead byte gives the count of continuation bytes and the top
// bits, and each continuation byte adds six more. E2 82 AC gives n = 2 and U+20AC. An empty string
// is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;  // continuation bytes
    std::uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
    else return false;
    // The lead byte and its n followers must fit in what is left, or the loop below would read
    // past the end.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by n: C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it
    // is refused.
    if (cp < kMin[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
    i += n + 1;
  }
  return true;
}

// Both help texts come from the same description; the long one uses the long texts.
CLI::Option* describe(CLI::App& app, std::string& rurevarav, bool long_text) {
  app.description(long_text ? kLongAbout : kAbout);
  app.set_help_flag("-h", "Print help (see more with '--help')");
  app.set_help_all_flag("--help", "Print help");
  app.set_version_flag("-V,--version", kVersion, "Print version");
  return app.add_option("--rurevarav", rurevarav, long_text ? long_option_help() : kOptionHelp)
      ->option_text("URL")
      ->check(CLI::Validator(
          [](std::string& v) { return valid_utf8(v) ? std::string() : std::string("value is not valid UTF-8"); },
          "", "UTF-8"));
}

}  // namespace

std::variant<Cli, CliExit> parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err) {
  std::string rurevarav;
  CLI::App app(kAbout, kName);
  CLI::Option* option = describe(app, rurevarav, false);
  // CLI11 takes the arguments in reverse, without the program name.
  std::vector<std::string> rest(args.rbegin(), args.rend());
  // Reversed, the program name is last, so this drops it; the check covers an empty argument list.
  if (!rest.empty()) rest.pop_back();
  try {
    app.parse(rest);
  } catch (const CLI::CallForAllHelp&) {
    // The long help needs a second App because the first was described with the short texts; its
    // option still needs a string to bind to.
    std::string unused;
    CLI::App long_app(kLongAbout, kName);
    describe(long_app, unused, true);
    out << long_app.help("", CLI::AppFormatMode::All);
    return CliExit{0};
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    // Short help and version also arrive here as ParseErrors with a success code, giving 0; every
    // real parse error becomes 2.
    return CliExit{code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2};
  }
  Cli cli;
  if (option->count() > 0) cli.rurevarav = std::move(rurevarav);
  return cli;
}

void export_overrides(const Cli& cli) {
  // The final 1 overwrites a value already set, which is what puts the command line above the
  // environment. setenv is not safe beside other threads using the environment, so call this
  // before any start.
  if (cli.rurevarav) ::setenv("KR_RUREVARAV_URL", cli.rurevarav->c_str(), 1);
}

}  // namespace kestrova::app
