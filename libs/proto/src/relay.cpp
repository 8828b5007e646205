/*
 * Describes the ClientHello and RelayHello message families field by field, and reads and writes
 * them as tagged JSON through read_tagged and write_tagged. Every case has a Describe
 * specialisation with its name and either a fields() function or the NoFields base. fields() hands
 * each name and member to a visitor, so one list can serve both directions. The specialisations
 * must stay above the read and write functions, because a template has to be specialised before
 * its first use.
 */
#include "kestrova/proto/relay.hpp"

#include "debug_text.hpp"
#include "kestrova/proto/record_codec.hpp"

namespace kestrova::proto {

// The family itself lists no fields: it names the tag key, and catch_all goes with the Unknown
// case that each family has.
template <>
struct Describe<ClientHello> {
  static constexpr std::string_view name = "ClientHello";
  static constexpr std::string_view tag = "type";
  static constexpr bool catch_all = true;
};

template <>
struct Describe<client_hello::RegisterHost> {
  static constexpr std::string_view name = "RegisterHost";
  // S is deduced as const or non-const, so the same function can show members to a writer or let a
  // reader fill them in.
  template <class S, class V>
  static void fields(S& s, V&& f) {
    // The string is separate from the member name: renaming the member leaves the JSON name alone,
    // while editing the string changes the format for both peers.
    f("protocol_version", s.protocol_version);
    f("desired_code", s.desired_code);
    f("password", s.password);
    f("owner_device_id", s.owner_device_id);
    f("e2e_pubkey", s.e2e_pubkey);
    f("code_mode_access", s.code_mode_access);
    f("display_name", s.display_name);
    f("local_addrs", s.local_addrs);
    f("host_fingerprint", s.host_fingerprint);
  }
};

template <>
struct Describe<client_hello::JoinViewer> {
  static constexpr std::string_view name = "JoinViewer";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("protocol_version", s.protocol_version);
    f("code", s.code);
    f("password", s.password);
    f("viewer_user_id", s.viewer_user_id);
    f("viewer_org_id", s.viewer_org_id);
    f("e2e_pubkey", s.e2e_pubkey);
    f("local_addrs", s.local_addrs);
  }
};

template <>
struct Describe<client_hello::RegisterHostWithTicket> {
  static constexpr std::string_view name = "RegisterHostWithTicket";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("protocol_version", s.protocol_version);
    f("ticket", s.ticket);
    f("e2e_pubkey", s.e2e_pubkey);
    f("local_addrs", s.local_addrs);
  }
};

// Has the same four fields as RegisterHostWithTicket, so the name is what tells the two apart.
template <>
struct Describe<client_hello::JoinViewerWithTicket> {
  static constexpr std::string_view name = "JoinViewerWithTicket";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("protocol_version", s.protocol_version);
    f("ticket", s.ticket);
    f("e2e_pubkey", s.e2e_pubkey);
    f("local_addrs", s.local_addrs);
  }
};

template <>
struct Describe<client_hello::Unknown> : NoFields {
  static constexpr std::string_view name = "Unknown";
};

template <>
struct Describe<RelayHello> {
  static constexpr std::string_view name = "RelayHello";
  static constexpr std::string_view tag = "type";
  static constexpr bool catch_all = true;
};

template <>
struct Describe<relay_hello::HostRegistered> {
  static constexpr std::string_view name = "HostRegistered";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("code", s.code);
    f("requested_was", s.requested_was);
  }
};

template <>
struct Describe<relay_hello::WaitingForViewer> : NoFields {
  static constexpr std::string_view name = "WaitingForViewer";
};

template <>
struct Describe<relay_hello::ViewerJoined> : NoFields {
  static constexpr std::string_view name = "ViewerJoined";
};

template <>
struct Describe<relay_hello::PeerConnected> : NoFields {
  static constexpr std::string_view name = "PeerConnected";
};

template <>
struct Describe<relay_hello::ViewerInfo> {
  static constexpr std::string_view name = "ViewerInfo";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("display_name", s.display_name);
    f("phone", s.phone);
    f("avatar", s.avatar);
  }
};

template <>
struct Describe<relay_hello::PeerCandidate> {
  static constexpr std::string_view name = "PeerCandidate";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("addr", s.addr);
    f("peer_e2e_pubkey", s.peer_e2e_pubkey);
    // This is the one field here passed with `defaulted`, so a visitor for this case must take
    // calls with two and with three arguments. The ClientHello cases pass their local_addrs
    // without it.
    f("local_addrs", s.local_addrs, defaulted);
  }
};

// A message case carrying text, distinct from the Error type that JsonDecoder::error() returns.
template <>
struct Describe<relay_hello::Error> {
  static constexpr std::string_view name = "Error";
  template <class S, class V>
  static void fields(S& s, V&& f) {
    f("message", s.message);
  }
};

template <>
struct Describe<relay_hello::Unknown> : NoFields {
  static constexpr std::string_view name = "Unknown";
};

// These overloads make both families usable wherever read_json and write_json are called. A failed
// read returns false and leaves the details in the decoder.
bool read_json(JsonDecoder& d, ValueRef v, ClientHello& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const ClientHello& v) { write_tagged(w, v); }
bool read_json(JsonDecoder& d, ValueRef v, RelayHello& out) { return read_tagged(d, v, out); }
void write_json(JsonWriter& w, const RelayHello& v) { write_tagged(w, v); }

std::string diagnostic(const RelayHello& v) {
  std::string out;
  // The cast gives std::visit the underlying variant by reference, without copying the message.
  // The generic lambda then calls append_case with the concrete type of the active case.
  std::visit([&](const auto& c) { debug_text::append_case(out, c); }, static_cast<const RelayHello::variant&>(v));
  return out;
}

}  // namespace kestrova::proto
