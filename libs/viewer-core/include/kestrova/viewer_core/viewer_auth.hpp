#pragma once
// How a viewer joins a host: a session code, or a ticket from the conductor.

#include "kestrova/proto/session_code.hpp"

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <variant>

namespace kestrova::viewer_core {

struct ViewerAuth {
  struct Code {
    proto::SessionCode code;
    std::optional<std::string> password;
    std::optional<boost::uuids::uuid> viewer_user_id;
    std::optional<boost::uuids::uuid> viewer_org_id;
  };
  struct Ticket {
    std::string ticket;
  };

  std::variant<Code, Ticket> value;
};

}  // namespace kestrova::viewer_core
