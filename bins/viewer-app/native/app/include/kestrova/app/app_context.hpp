#pragma once
// The compiled-in description of the application that the shell is built with: its
// identity, its one window and the embedded front end. Built once per launch.

#include "kestrova/error.hpp"
#include "kestrova/shell/asset_table.hpp"
#include "kestrova/shell/window_config.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// "major.minor.patch" with plain decimal numbers (no leading zeros, no suffix).
Result<SemVer> parse_semver(std::string_view text);

// The update client's settings: the feed (the client puts the system's name and the
// processor's in place of "{{target}}" and "{{arch}}") and the key its signatures must
// verify against. Fixed at build time; the conductor URL in force does not move the feed.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
  UpdaterConfig updater;
};

struct AppContext {
  AppConfig config;
  shell::AssetTable assets;

  const shell::WindowConfig& main_window() const { return config.windows.front(); }
};

// Straight-line construction from constants; throws only if a constant is broken.
AppContext build_app_context(shell::AssetTable assets);

}  // namespace kestrova::app
