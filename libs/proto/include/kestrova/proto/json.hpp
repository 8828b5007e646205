#pragma once
// JSON text of the wire messages.
//
//   std::string text = proto::to_json(hello);          // compact, keys in declaration order
//   proto::append_json(hello, frame_buffer);           // the same, appended
//   auto msg = proto::from_json<proto::RelayHello>(text);
//   if (!msg) log(msg.error().message());              // "missing field `message` in ... at line 1 column 17"
//
// from_json reads exactly one value (whitespace around it allowed) and fails
// with one decode error (ProtoError::decode) for the first fault, never with
// a partly read value.

#include "kestrova/error.hpp"
#include "kestrova/proto/base64.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/file_result.hpp"
#include "kestrova/proto/host_control.hpp"
#include "kestrova/proto/host_status.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/proto/json_document.hpp"
#include "kestrova/proto/json_reader.hpp"
#include "kestrova/proto/json_writer.hpp"
#include "kestrova/proto/proto_error.hpp"
#include "kestrova/proto/relay.hpp"
#include "kestrova/proto/session_code.hpp"

#include <string>
#include <string_view>

namespace kestrova::proto {

template <class T>
concept JsonWritable = requires(JsonWriter& w, const T& v) { write_json(w, v); };

template <class T>
concept JsonReadable = requires(JsonDecoder& d, ValueRef v, T& out) {
  { read_json(d, v, out) } -> std::same_as<bool>;
};

template <JsonWritable T>
void append_json(const T& v, std::string& out) {
  JsonWriter w(out);
  write_json(w, v);
}

template <JsonWritable T>
std::string to_json(const T& v) {
  std::string out;
  append_json(v, out);
  return out;
}

template <JsonReadable T>
Result<T> from_json(std::string_view text) {
  KR_TRY(auto doc, JsonDocument::parse(text));
  return decode_json<T>(doc.root());
}

// Reads one value of an already parsed document (a command argument, say).
template <JsonReadable T>
Result<T> from_json(ValueRef v) {
  return decode_json<T>(v);
}

}  // namespace kestrova::proto
