#pragma once
// How the page asks for a session: a session code for a relay it names, or one of the
// organisation's devices, for which the conductor hands out a ticket.

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <variant>

namespace kestrova::multi_session {

// Outside ConnectArgs so that the variant sees them complete (default-constructible).
struct ConnectArgsCode {
  std::string relay_addr{};  // host:port
  std::string code{};        // as typed; parsed by the session task
  std::optional<std::string> password{};
  std::optional<boost::uuids::uuid> viewer_user_id{};
  std::optional<boost::uuids::uuid> viewer_org_id{};
  std::optional<std::string> relay_tls_fingerprint{};  // hex, parsed by the session task
  bool operator==(const ConnectArgsCode&) const = default;
};

struct ConnectArgsTicket {
  boost::uuids::uuid org_id{};
  boost::uuids::uuid device_id{};
  bool operator==(const ConnectArgsTicket&) const = default;
};

struct ConnectArgs {
  using Code = ConnectArgsCode;
  using Ticket = ConnectArgsTicket;

  std::variant<Code, Ticket> value{};
  bool operator==(const ConnectArgs&) const = default;
};

}  // namespace kestrova::multi_session
