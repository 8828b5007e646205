/*
 * Registers the path operations, which work on the text of paths: apart from `path.resolve`, which
 * asks for the current folder, none looks at the disk, so links are not followed and a path need
 * not exist. A handler reads its arguments first and ends with an error when a required one is
 * missing or of the wrong type. Computed paths go through `normal`, which gives them one form
 * whatever slashes and dots came in.
 */
#include "kestrova/shell/path_operations.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace kestrova::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One element that is not text fails the whole list; an empty list is accepted and gives no parts.
Result<std::vector<std::string>> texts_arg(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return Error(fmt::format("argument {} is not a list", key));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return Error(fmt::format("argument {} holds a value that is not text", key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Lexically normal, without a trailing "/" except for the root; "." for nothing.
std::string normal(const fs::path& p) {
  // Normalizing keeps a trailing slash, so it is cut afterwards: "a/./b/../c/" becomes "a/c/" and
  // then "a/c".
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// A folder that is listed with an empty path counts as unknown, so callers do not build on an
// empty base.
Result<std::string> folder(const KnownFolders& folders, std::string_view name) {
  auto it = folders.find(name);
  if (it == folders.end() || it->second.empty()) return Error(fmt::format("unknown folder {}", name));
  return Result<std::string>(boost::system::in_place_value, it->second);
}

}  // namespace

void add_path_operations(ShellOperations& ops, KnownFolders folders) {
  ops.add_sync("path.resolve_directory", [folders = std::move(folders)](const json& args) -> Result<json> {
    KR_TRY(const std::string name, text_arg(args, "directory"));
    KR_TRY(std::string base, folder(folders, name));
    // The sub-path is optional: when missing, empty or not text it is ignored, and the folder is
    // answered as stored, without `normal`.
    if (auto sub = args.find("path"); sub != args.end() && sub->is_string() && !sub->get<std::string>().empty())
      return answer(normal(fs::path(base) / sub->get<std::string>()));
    return answer(base);
  });
  ops.add_sync("path.join", [](const json& args) -> Result<json> {
    KR_TRY(const auto parts, texts_arg(args, "paths"));
    fs::path joined;
    // An absolute part discards everything before it: "a", "/b", "c" gives "/b/c".
    for (const auto& part : parts) joined /= part;
    return answer(normal(joined));
  });
  ops.add_sync("path.resolve", [](const json& args) -> Result<json> {
    KR_TRY(const auto parts, texts_arg(args, "paths"));
    std::error_code ec;
    fs::path resolved = fs::current_path(ec);
    // Relative parts build on the current folder, while an absolute part replaces it and whatever
    // came before.
    for (const auto& part : parts) resolved /= part;
    return answer(normal(resolved));
  });
  ops.add_sync("path.normalize", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    return answer(normal(path));
  });
  ops.add_sync("path.dirname", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    const fs::path p = fs::path(normal(path));
    // Only the root is refused here. A single name such as "a" has an empty parent path, which is
    // answered as ".".
    if (!p.has_relative_path()) return Error(fmt::format("{} has no parent folder", path));
    return answer(normal(p.parent_path().empty() ? fs::path(".") : p.parent_path()));
  });
  ops.add_sync("path.basename", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    std::string name = fs::path(normal(path)).filename().string();
    if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
      const std::string suffix = ext->get<std::string>();
      // The suffix must be shorter than the name, so ".txt" with the suffix ".txt" stays whole,
      // while "x.txt" becomes "x".
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    if (name.empty()) return Error(fmt::format("{} has no file name", path));
    return answer(name);
  });
  ops.add_sync("path.extname", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    const std::string ext = fs::path(normal(path)).extension().string();
    // The extension includes its dot, so a size below 2 covers both none (".profile") and a lone
    // dot ("a."). "a.tar.gz" answers "gz".
    if (ext.size() < 2) return Error(fmt::format("{} has no extension", path));
    return answer(ext.substr(1));
  });
  ops.add_sync("path.is_absolute", [](const json& args) -> Result<json> {
    KR_TRY(const std::string path, text_arg(args, "path"));
    return answer(fs::path(path).is_absolute());
  });
}

}  // namespace kestrova::shell
