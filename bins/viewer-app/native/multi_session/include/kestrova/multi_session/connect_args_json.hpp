#pragma once
// Reading ConnectArgs from the page's JSON (the `args` argument of multi_open): an object
// tagged by "mode" anywhere in it, or an array whose first element is the mode and whose
// other elements are the case's fields in order.
//
//   KR_TRY(auto args, read_connect_args(R"({"relay_addr":"r:443","code":"123","mode":"code"})"));

#include "kestrova/error.hpp"
#include "kestrova/multi_session/connect_args.hpp"
#include "kestrova/proto/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kestrova::multi_session {

// Fails with the JSON reader's message: a missing or second `mode`, a mode that is not
// exactly "code" or "ticket", a field given twice, a missing required field, a UUID that
// is not UUID text. Keys the case does not have are ignored; null reads as absent.
bool read_json(proto::JsonDecoder& d, proto::ValueRef v, ConnectArgs& out);
Result<ConnectArgs> read_connect_args(std::string_view json_text);
// The form the shell hands a command: an already parsed value (which can no longer hold
// a key twice).
Result<ConnectArgs> read_connect_args(const nlohmann::json& value);

}  // namespace kestrova::multi_session
