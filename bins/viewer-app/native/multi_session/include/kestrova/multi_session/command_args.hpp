#pragma once
// The records the session commands take as argument values, read from the shell's
// parsed arguments with the wire readers: `event` (InputEvent), `cmd` (HostControlCmd,
// an unknown kind reads as the catch-all) and `req` (FileOpRequest, as an object or as
// the array [request_id, op]). Failures carry the JSON reader's message.

#include "kestrova/error.hpp"
#include "kestrova/proto/file_op.hpp"
#include "kestrova/proto/host_control.hpp"
#include "kestrova/proto/input_event.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::multi_session {

Result<proto::InputEvent> read_input_event(const nlohmann::json& value);
Result<proto::HostControlCmd> read_host_control_cmd(const nlohmann::json& value);
Result<proto::FileOpRequest> read_file_op_request(const nlohmann::json& value);

}  // namespace kestrova::multi_session
