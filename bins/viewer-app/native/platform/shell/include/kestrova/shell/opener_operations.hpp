#pragma once
// "opener.open_url {url}": hands an address to the system's browser or mail program,
// only when it is one the page may open (mailto:, tel:, http://, https://).

#include "kestrova/shell/shell_operations.hpp"

#include <functional>
#include <string>

namespace kestrova::shell {

using UrlOpener = std::function<Result<void>(const std::string& url)>;

void add_opener_operations(ShellOperations& ops, UrlOpener open);

}  // namespace kestrova::shell
