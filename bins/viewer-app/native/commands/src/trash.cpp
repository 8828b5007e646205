/*
 * Moves files and folders to the desktop trash through GIO, in the given order, and answers how
 * many were moved.
 */
#include "kestrova/commands/trash.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace kestrova::commands {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

Result<std::size_t> delete_to_trash(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    // The first failure ends the loop: earlier paths stay in the trash and later ones are not
    // touched.
    if (!g_file_trash(file.get(), nullptr, &raw)) {
      std::unique_ptr<GError, GErrorFree> error(raw);
      return Error(fmt::format("failed to delete {}: {}", path, error ? error->message : "unknown error"));
    }
  }
  return paths.size();
}

}  // namespace kestrova::commands
