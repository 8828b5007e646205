#pragma once
// Whether WebKit's web-process sandbox can start here. It needs bubblewrap and the D-Bus
// proxy, and a system that lets bubblewrap make its namespaces; without them the web
// process could not start at all, so the shell runs it unconfined and logs why.

#include <chrono>
#include <optional>
#include <string>

namespace kestrova::shell {

// Why the sandbox cannot start, or nullopt when it can. A trial run of bubblewrap, with
// the namespaces WebKit asks for, gets `bound` to finish.
std::optional<std::string> web_sandbox_unavailable(std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace kestrova::shell
