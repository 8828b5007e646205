#pragma once
// The relay as the page shows it.

#include <string>

namespace kestrova::multi_session {

struct RelayInfo {
  std::string display_name;
  std::string region;
  bool operator==(const RelayInfo&) const = default;
};

}  // namespace kestrova::multi_session
