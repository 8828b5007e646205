/*
 * Declares the commands the page can call: the name, where the body runs, and the JSON arguments
 * it takes with their kinds. Commands with the same arguments refer to one shared list, so editing
 * a list changes all the rows that use it. The table test compares this table with the contract
 * file in both directions, so a row, key or kind changed here has to change there as well.
 */
#include "kestrova/commands/command_table.hpp"

#include <array>

namespace kestrova::commands {

namespace {

using K = ArgKind;
constexpr ArgSpec kCredentials[] = {{"email", K::Text}, {"password", K::Text}};
// The two optional texts may be absent or null, while the others must be given.
constexpr ArgSpec kOpen[] = {{"sessionId", K::Text},      {"targetDeviceId", K::OptionalText},
                             {"targetLabel", K::OptionalText}, {"args", K::ConnectArgs},
                             {"onVideo", K::Channel}};
constexpr ArgSpec kSessionId[] = {{"sessionId", K::Text}};
constexpr ArgSpec kFileOp[] = {{"sessionId", K::Text}, {"req", K::FileOpRequest}};
constexpr ArgSpec kMsg[] = {{"msg", K::Text}};
constexpr ArgSpec kSync[] = {{"token", K::OptionalText}, {"email", K::OptionalText}};
constexpr ArgSpec kPaths[] = {{"paths", K::Texts}};
constexpr ArgSpec kInput[] = {{"sessionId", K::Text}, {"event", K::InputEvent}};
constexpr ArgSpec kUrl[] = {{"url", K::Text}};
constexpr ArgSpec kEnabled[] = {{"sessionId", K::Text}, {"enabled", K::Bool}};
constexpr ArgSpec kHostControl[] = {{"sessionId", K::Text}, {"cmd", K::HostControlCmd}};
// All three payload keys are optional, so a call carrying none of them still satisfies this list.
constexpr ArgSpec kUpload[] = {{"sessionId", K::Text}, {"transferId", K::U64}, {"offset", K::U64},
                               {"bytes", K::OptionalBytes}, {"bytes_b64", K::OptionalText},
                               {"bytes_ref", K::OptionalU64}};
constexpr ArgSpec kEntryId[] = {{"id", K::Text}};
constexpr ArgSpec kEntryPassword[] = {{"id", K::Text}, {"password", K::Text}};
constexpr ArgSpec kCredit[] = {{"sessionId", K::Text}, {"transferId", K::U64}, {"bytes", K::U64}};

// Four rows run on the main thread and the other twenty as tasks. Names are matched exactly,
// including case.
const std::array kTable{
    CommandSpec{"login", Runs::Task, kCredentials},
    CommandSpec{"signup", Runs::Task, kCredentials},
    CommandSpec{"logout", Runs::Task, {}},
    CommandSpec{"auth_state", Runs::Task, {}},
    CommandSpec{"multi_open", Runs::Task, kOpen},
    CommandSpec{"multi_list", Runs::Task, {}},
    CommandSpec{"multi_close", Runs::Task, kSessionId},
    CommandSpec{"multi_file_op", Runs::Task, kFileOp},
    CommandSpec{"native_ws_info", Runs::Main, {}},
    CommandSpec{"log_diagnostic", Runs::Main, kMsg},
    CommandSpec{"sync_auth_token", Runs::Task, kSync},
    CommandSpec{"delete_to_trash", Runs::Main, kPaths},
    CommandSpec{"multi_send_input", Runs::Task, kInput},
    CommandSpec{"set_rurevarav_url", Runs::Task, kUrl},
    CommandSpec{"set_native_decode", Runs::Task, kEnabled},
    CommandSpec{"multi_host_control", Runs::Task, kHostControl},
    CommandSpec{"set_clipboard_files", Runs::Task, kPaths},
    CommandSpec{"set_keyboard_capture", Runs::Main, kEnabled},
    CommandSpec{"multi_file_upload_chunk", Runs::Task, kUpload},
    CommandSpec{"multi_file_download_credit", Runs::Task, kCredit},
    CommandSpec{"read_local_clipboard_files", Runs::Task, {}},
    CommandSpec{"saved_host_password_store", Runs::Task, kEntryPassword},
    CommandSpec{"saved_host_password_read", Runs::Task, kEntryId},
    CommandSpec{"saved_host_password_delete", Runs::Task, kEntryId},
};

}  // namespace

// The span points into kTable, which has static storage, so callers may keep it without copying.
std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace kestrova::commands
