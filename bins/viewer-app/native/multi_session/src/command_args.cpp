/*
 * Turns JSON values into typed input events, host control commands and file operation requests.
 * The three public readers share one template, which writes the value back to text, parses that
 * with the project's own JSON document and lets a callback decode the root. A failure at either
 * step comes back as the Result's error.
 */
#include "kestrova/multi_session/command_args.hpp"

#include "kestrova/proto/json_document.hpp"

namespace kestrova::multi_session {
namespace {

template <class T, class Read>
Result<T> read_value(const nlohmann::json& value, Read read) {
  // Kept in a named local so that the text outlives the parsed document and the decoding below.
  const std::string text = value.dump();
  KR_TRY(auto doc, proto::JsonDocument::parse(text));
  proto::JsonDecoder d;
  T out{};
  if (!read(d, doc.root(), out)) return d.error();
  return out;
}

// A value that is not an array goes to the general reader. An array must be exactly [request_id,
// op]: one or three elements fail on length before an element is touched.
bool read_request(proto::JsonDecoder& d, proto::ValueRef v, proto::FileOpRequest& out) {
  if (!v.is_array()) return proto::read_json(d, v, out);
  if (v.size() != 2) return proto::fail_length(d, v, 2, "elements");
  auto it = v.elements().begin();
  if (!proto::read_json(d, *it, out.request_id)) {
    d.place("in element 0 of tuple FileOpRequest");
    return false;
  }
  ++it;
  if (!proto::read_json(d, *it, out.op)) {
    d.place("in element 1 of tuple FileOpRequest");
    return false;
  }
  return true;
}

}  // namespace

Result<proto::InputEvent> read_input_event(const nlohmann::json& value) {
  return read_value<proto::InputEvent>(
      value, [](proto::JsonDecoder& d, proto::ValueRef v, proto::InputEvent& out) { return proto::read_json(d, v, out); });
}

Result<proto::HostControlCmd> read_host_control_cmd(const nlohmann::json& value) {
  return read_value<proto::HostControlCmd>(value, [](proto::JsonDecoder& d, proto::ValueRef v,
                                                     proto::HostControlCmd& out) { return proto::read_json(d, v, out); });
}

Result<proto::FileOpRequest> read_file_op_request(const nlohmann::json& value) {
  return read_value<proto::FileOpRequest>(value, read_request);
}

}  // namespace kestrova::multi_session
