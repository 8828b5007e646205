#include "kestrova/shell/opener_operations.hpp"

#include "kestrova/shell/page_origin.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

void add_opener_operations(ShellOperations& ops, UrlOpener open) {
  ops.add_sync("opener.open_url", [open = std::move(open)](const nlohmann::json& args) -> Result<nlohmann::json> {
    KR_TRY(const std::string url, text_arg(args, "url"));
    if (!outside_url_allowed(url)) return Error(fmt::format("Not allowed to open url {}", url));
    KR_CHECK(open(url));
    return answer(nullptr);
  });
}

}  // namespace kestrova::shell
