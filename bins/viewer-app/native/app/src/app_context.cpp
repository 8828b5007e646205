/*
 * Builds the fixed settings the application starts from: product name, version, one window, update
 * endpoint and key, plus the page assets handed in. The version is kept both as text and as
 * numbers, and the numbers come from the strict parser here.
 */
#include "kestrova/app/app_context.hpp"

#include "kestrova/app/app_icon.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kestrova::app {

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    // A lone "0" passes but "01" does not.
    if ((i < 2 && dot == std::string_view::npos) || part.empty() || (part.size() > 1 && part[0] == '0'))
      return Error(fmt::format("invalid version {}", text));
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || end != part.data() + part.size())
      return Error(fmt::format("invalid version {}", text));
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  return v;
}

AppContext build_app_context(shell::AssetTable assets) {
  constexpr std::string_view kVersion = "0.6.2";
  AppContext ctx;
  ctx.config.product_name = "Kestrova Viewer";
  ctx.config.version_text = std::string(kVersion);
  // value() relies on kVersion parsing, so keep it in three-number form.
  ctx.config.version = parse_semver(kVersion).value();
  ctx.config.identifier = "com.kestrova.viewer";

  shell::WindowConfig main;
  main.label = "main";
  main.title = ctx.config.product_name;
  main.width = 1280;
  main.height = 800;
  main.min_width = 480;
  main.min_height = 360;
  main.start_path = "/";  // index.html, opened at the root path
  main.icon_size = kAppIconSize;
  main.icon_rgba = app_icon_rgba();
  ctx.config.windows.push_back(std::move(main));

  ctx.config.updater.endpoints = {std::string(KR_DEFAULT_RUREVARAV_URL) + "/api/v1/updates/viewer/{{target}}-{{arch}}.json"};
  ctx.config.updater.pubkey = KR_UPDATE_PUBLIC_KEY;

  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace kestrova::app
