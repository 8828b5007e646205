#pragma once
// Signalling between a peer and the relay: the peer's ClientHello and the
// relay's RelayHello answers, each one plain JSON frame, tagged by "type".

#include "kestrova/proto/bytes.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "kestrova/proto/session_code.hpp"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::proto {

namespace client_hello {

// A host registers with the relay.
struct RegisterHost {
  std::uint32_t protocol_version = 0;
  std::optional<SessionCode> desired_code{};
  std::optional<std::string> password{};
  std::optional<boost::uuids::uuid> owner_device_id{};
  PublicKey e2e_pubkey{};
  std::optional<std::string> code_mode_access{};
  std::optional<std::string> display_name{};
  std::vector<std::string> local_addrs{};
  std::optional<std::string> host_fingerprint{};
  friend bool operator==(const RegisterHost&, const RegisterHost&) = default;
};

// A viewer joins by session code.
struct JoinViewer {
  std::uint32_t protocol_version = 0;
  SessionCode code{};
  std::optional<std::string> password{};
  std::optional<boost::uuids::uuid> viewer_user_id{};
  std::optional<boost::uuids::uuid> viewer_org_id{};
  PublicKey e2e_pubkey{};
  std::vector<std::string> local_addrs{};
  friend bool operator==(const JoinViewer&, const JoinViewer&) = default;
};

// A host registers with a ticket.
struct RegisterHostWithTicket {
  std::uint32_t protocol_version = 0;
  std::string ticket{};
  PublicKey e2e_pubkey{};
  std::vector<std::string> local_addrs{};
  friend bool operator==(const RegisterHostWithTicket&, const RegisterHostWithTicket&) = default;
};

// A viewer joins with a ticket the conductor issued.
struct JoinViewerWithTicket {
  std::uint32_t protocol_version = 0;
  std::string ticket{};
  PublicKey e2e_pubkey{};
  std::vector<std::string> local_addrs{};
  friend bool operator==(const JoinViewerWithTicket&, const JoinViewerWithTicket&) = default;
};

// Any type this build does not know.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace client_hello

struct ClientHello
    : std::variant<client_hello::RegisterHost, client_hello::JoinViewer, client_hello::RegisterHostWithTicket,
                   client_hello::JoinViewerWithTicket, client_hello::Unknown> {
  using variant::variant;
  using RegisterHost = client_hello::RegisterHost;
  using JoinViewer = client_hello::JoinViewer;
  using RegisterHostWithTicket = client_hello::RegisterHostWithTicket;
  using JoinViewerWithTicket = client_hello::JoinViewerWithTicket;
  using Unknown = client_hello::Unknown;
  friend bool operator==(const ClientHello&, const ClientHello&) = default;
  // The protocol version viewers send.
  static constexpr std::uint32_t kViewerProtocolVersion = 4;
};

namespace relay_hello {

struct HostRegistered {
  SessionCode code{};
  std::optional<SessionCode> requested_was{};
  friend bool operator==(const HostRegistered&, const HostRegistered&) = default;
};
struct WaitingForViewer {
  friend bool operator==(const WaitingForViewer&, const WaitingForViewer&) = default;
};
struct ViewerJoined {
  friend bool operator==(const ViewerJoined&, const ViewerJoined&) = default;
};
struct PeerConnected {
  friend bool operator==(const PeerConnected&, const PeerConnected&) = default;
};
struct ViewerInfo {
  std::optional<std::string> display_name{};
  std::optional<std::string> phone{};
  std::optional<std::string> avatar{};
  friend bool operator==(const ViewerInfo&, const ViewerInfo&) = default;
};
// The other peer's address, public key and LAN candidates (socket-address texts).
struct PeerCandidate {
  std::string addr{};
  PublicKey peer_e2e_pubkey{};
  std::vector<std::string> local_addrs{};
  friend bool operator==(const PeerCandidate&, const PeerCandidate&) = default;
};
// The relay's refusal or failure text.
struct Error {
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace relay_hello

struct RelayHello
    : std::variant<relay_hello::HostRegistered, relay_hello::WaitingForViewer, relay_hello::ViewerJoined,
                   relay_hello::PeerConnected, relay_hello::ViewerInfo, relay_hello::PeerCandidate,
                   relay_hello::Error, relay_hello::Unknown> {
  using variant::variant;
  using HostRegistered = relay_hello::HostRegistered;
  using WaitingForViewer = relay_hello::WaitingForViewer;
  using ViewerJoined = relay_hello::ViewerJoined;
  using PeerConnected = relay_hello::PeerConnected;
  using ViewerInfo = relay_hello::ViewerInfo;
  using PeerCandidate = relay_hello::PeerCandidate;
  using Error = relay_hello::Error;
  using Unknown = relay_hello::Unknown;
  friend bool operator==(const RelayHello&, const RelayHello&) = default;
};

bool read_json(JsonDecoder& d, ValueRef v, ClientHello& out);
void write_json(JsonWriter& w, const ClientHello& v);
bool read_json(JsonDecoder& d, ValueRef v, RelayHello& out);
void write_json(JsonWriter& w, const RelayHello& v);

// The whole message as one line for error texts: the case name, then each
// field's name and value ("PeerCandidate { addr: \"10.0.0.2:4433\", ... }").
std::string diagnostic(const RelayHello& v);

}  // namespace kestrova::proto
