/*
 * Carries each page request to the account, session, clipboard, trash or log code and turns the
 * outcome into the page's answer. register_commands walks the command table once and binds each
 * name to a body from one of two maps, chosen by where the command runs. The bodies follow one
 * pattern: read the arguments in order, reject at the first bad one, and only then act, so a
 * malformed request changes nothing. They share one AppServices; its const covers the struct, not
 * the states it points to, which tasks on several threads use at the same time.
 */
#include "kestrova/commands/command_dispatcher.hpp"

#include "kestrova/account/account_commands.hpp"
#include "kestrova/clipboard_sync/clipboard_file_commands.hpp"
#include "kestrova/commands/command_args.hpp"
#include "kestrova/commands/command_table.hpp"
#include "kestrova/commands/diagnostic_log.hpp"
#include "kestrova/commands/trash.hpp"
#include "kestrova/multi_session/connect_args_json.hpp"
#include "kestrova/multi_session/session_commands.hpp"
#include "kestrova/proto/host_control.hpp"
#include "kestrova/proto/input_event.hpp"
#include "kestrova/state/saved_host_secrets.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include <map>

namespace kestrova::commands {

namespace {

namespace asio = boost::asio;
using Services = std::shared_ptr<const AppServices>;
using shell::InvokeRequest;

constexpr std::string_view kNoCapture = "keyboard capture is not available in this build";

// For commands with nothing to return: success is answered with null, so the page can tell it from
// a rejection but gets no value.
void answer_null(InvokeRequest& req, const Result<void>& r) {
  if (r) req.responder.resolve(nullptr);
  else req.responder.reject(e2s(r.error()));
}

account::AccountContext account_of(const AppServices& s) { return {s.env, s.app_data, s.conductor}; }

// `req` as the page sent it: an object {request_id, op} or a pair [request_id, op].
Result<proto::FileOpRequest> file_op_request(const CommandArgs& args, const nlohmann::json& all) {
  // The pair form is rewritten into the object form so that one JSON reader serves both: [7, X]
  // becomes {"request_id": 7, "op": X}. Whether 7 and X have the right kinds is left to that
  // reader.
  KR_TRY(auto v, args.present("req"));
  if (!v->is_array()) return args.record<proto::FileOpRequest>("req");
  if (v->size() != 2) return args.invalid("req", "invalid length, expected an array of 2 elements");
  nlohmann::json as_object = {{"request_id", (*v)[0]}, {"op", (*v)[1]}};
  // CommandArgs keeps a reference to its JSON, so the rewritten copy needs a name of its own here;
  // the record read from it is a separate value and may leave the function.
  nlohmann::json rewritten = all;
  rewritten["req"] = std::move(as_object);
  return CommandArgs("multi_file_op", rewritten).record<proto::FileOpRequest>("req");
}

// ---- bodies of the task commands (run on the runtime) ----

using TaskBody = asio::awaitable<void> (*)(Services, InvokeRequest&);

// One body serves two commands, as both take the same arguments and answer with a user. The
// command name picks the call: anything but "login" signs up, so binding a third name to this body
// would create accounts.
asio::awaitable<void> login_or_signup(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto email = a.text("email");
  if (!email) co_return req.responder.reject(e2s(email.error()));
  auto password = a.text("password");
  if (!password) co_return req.responder.reject(e2s(password.error()));
  auto ctx = account_of(*s);
  auto call = req.command == "login" ? account::login(ctx, std::move(*email), std::move(*password))
                                     : account::signup(ctx, std::move(*email), std::move(*password));
  auto user = co_await std::move(call);
  if (!user) co_return req.responder.reject(e2s(user.error()));
  req.responder.resolve_json_text(rurevarav::to_json(*user));
}

asio::awaitable<void> logout(Services s, InvokeRequest& req) {
  auto call = account::logout(account_of(*s));
  auto r = co_await std::move(call);
  answer_null(req, r);
}

asio::awaitable<void> auth_state(Services s, InvokeRequest& req) {
  req.responder.resolve_json_text(account::to_json(account::auth_state(account_of(*s))));
  // No step here waits, but the co_return is what makes the function a coroutine; without it the
  // body would have to return an awaitable.
  co_return;
}

asio::awaitable<void> set_rurevarav_url(Services s, InvokeRequest& req) {
  auto url = CommandArgs(req.command, req.args).text("url");
  if (!url) co_return req.responder.reject(e2s(url.error()));
  answer_null(req, account::set_rurevarav_url(account_of(*s), *url));
}

asio::awaitable<void> sync_auth_token(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  // Both texts may be left out or null, and that "nothing" is handed on for the account code to
  // interpret; only a wrong kind, such as a number, is rejected here.
  auto token = a.optional_text("token");
  if (!token) co_return req.responder.reject(e2s(token.error()));
  auto email = a.optional_text("email");
  if (!email) co_return req.responder.reject(e2s(email.error()));
  answer_null(req, account::sync_auth_token(account_of(*s), std::move(*token), std::move(*email)));
}

// Saved-host passwords: blocking keychain calls, so they run on the runtime, not the main thread.
asio::awaitable<void> saved_host_password_store(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("id");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto password = a.text("password");
  if (!password) co_return req.responder.reject(e2s(password.error()));
  // env.secrets is dereferenced without a test, so it must be set before the saved-host commands
  // can run.
  answer_null(req, state::save_saved_host_password(*s->env.secrets, *id, *password));
}

asio::awaitable<void> saved_host_password_read(Services s, InvokeRequest& req) {
  auto id = CommandArgs(req.command, req.args).text("id");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto found = state::load_saved_host_password(*s->env.secrets, *id);
  if (!found) co_return req.responder.reject(e2s(found.error()));
  // There are three outcomes: a failed read rejects, a successful read that found no password
  // answers null, and a found one answers its text. Hence the two dereferences below, one for the
  // Result and one for the optional value inside it.
  if (!*found) co_return req.responder.resolve(nullptr);
  req.responder.resolve(**found);
}

asio::awaitable<void> saved_host_password_delete(Services s, InvokeRequest& req) {
  auto id = CommandArgs(req.command, req.args).text("id");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  answer_null(req, state::delete_saved_host_password(*s->env.secrets, *id));
}

// All five arguments are read before the session code is called, so a bad one leaves no
// half-opened session. When several are wrong, the page hears of the first in this order.
asio::awaitable<void> multi_open(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto device = a.optional_text("targetDeviceId");
  if (!device) co_return req.responder.reject(e2s(device.error()));
  auto label = a.optional_text("targetLabel");
  if (!label) co_return req.responder.reject(e2s(label.error()));
  auto raw_args = a.present("args");
  if (!raw_args) co_return req.responder.reject(e2s(raw_args.error()));
  auto connect = multi_session::read_connect_args(**raw_args);
  // The reader's error doesn't know the command or key. invalid() adds them and folds the full
  // chain into one message, since e2s would otherwise drop the inner causes.
  if (!connect) co_return req.responder.reject(e2s(a.invalid("args", connect.error().chain())));
  auto channel = req.channel_arg("onVideo");
  // The video channel is resolved by the request itself, not by CommandArgs, because it's a way
  // back to the page and not a plain JSON value.
  if (!channel) co_return req.responder.reject(e2s(channel.error()));
  answer_null(req, multi_session::multi_open(*s->sessions, s->session_services,
                                             {.session_id = std::move(*id),
                                              .target_device_id = std::move(*device),
                                              .target_label = std::move(*label),
                                              .args = std::move(*connect),
                                              .on_video = std::move(*channel)}));
}

asio::awaitable<void> multi_close(Services s, InvokeRequest& req) {
  auto id = CommandArgs(req.command, req.args).text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  // Nothing of the call's outcome is passed on: once it returns, the page gets null.
  multi_session::multi_close(*s->sessions, s->session_services, *id);
  req.responder.resolve(nullptr);
}

asio::awaitable<void> multi_list(Services s, InvokeRequest& req) {
  req.responder.resolve_json_text(multi_session::multi_list(*s->sessions));
  co_return;
}

asio::awaitable<void> set_native_decode(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto enabled = a.boolean("enabled");
  if (!enabled) co_return req.responder.reject(e2s(enabled.error()));
  multi_session::set_native_decode(*s->sessions, *id, *enabled);
  req.responder.resolve(nullptr);
}

asio::awaitable<void> multi_send_input(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  // The record is read in full by its wire type's own reader, so an event of unknown shape is
  // rejected before the session is looked up.
  auto event = a.record<proto::InputEvent>("event");
  if (!event) co_return req.responder.reject(e2s(event.error()));
  answer_null(req, multi_session::multi_send_input(*s->sessions, *id, std::move(*event)));
}

asio::awaitable<void> multi_host_control(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto cmd = a.record<proto::HostControlCmd>("cmd");
  if (!cmd) co_return req.responder.reject(e2s(cmd.error()));
  answer_null(req, multi_session::multi_host_control(*s->sessions, *id, std::move(*cmd)));
}

asio::awaitable<void> multi_file_op(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  // Uses file_op_request instead of record() because the page may send `req` in either of two
  // shapes.
  auto file_op = file_op_request(a, req.args);
  if (!file_op) co_return req.responder.reject(e2s(file_op.error()));
  answer_null(req, multi_session::multi_file_op(*s->sessions, *id, std::move(*file_op)));
}

// While the queue toward the host is full the chunk waits (its upload with it: the page
// sends an upload's chunks one after another); a host that takes nothing within the
// bound's wait fails the chunk. Polled, and only while full: the common path costs one
// look at the queue.
asio::awaitable<Result<void>> room_toward_host(const AppServices& s, std::string_view session_id) {
  // `room` and `session_id` point into memory the caller owns, and this coroutine can suspend, so
  // the caller must keep its services and id alive until it has finished.
  const auto& room = s.session_services.file_op_room;
  // The deadline is set once on entry; a backlog that shrinks but stays at the limit doesn't
  // extend it.
  const auto give_up = std::chrono::steady_clock::now() + room.wait;
  std::optional<asio::steady_timer> poll;
  for (;;) {
    const auto backlog = s.sessions->file_op_backlog(session_id);
    // The chunk's own size isn't counted: with max_bytes at 1000, a backlog of 999 lets a chunk of
    // any size through, while 1000 waits. This test comes before the deadline, so room found late
    // still wins, and even a zero wait gets one look.
    if (!backlog || *backlog < room.max_bytes) co_return Result<void>{};  // no session: the send says so
    if (std::chrono::steady_clock::now() >= give_up) {
      co_return Error(multi_session::no_room_toward_host(session_id, room));
    }
    // The timer is made on the first wait only, so a chunk that finds room at once never pays for
    // it.
    if (!poll) poll.emplace(co_await asio::this_coro::executor);
    // The expiry must be set again each round: waiting on an already expired timer completes at
    // once, and the loop would spin.
    poll->expires_after(std::chrono::milliseconds(2));
    co_await poll->async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> multi_file_upload_chunk(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto transfer = a.u64("transferId");
  if (!transfer) co_return req.responder.reject(e2s(transfer.error()));
  auto offset = a.u64("offset");
  if (!offset) co_return req.responder.reject(e2s(offset.error()));
  // The bytes are obtained before the wait for room, so unreadable ones fail at once. It also
  // means a held chunk has been taken by then: if the wait fails, the same reference can't be
  // relied on for a second try.
  auto bytes = a.bytes_in_one_form("bytes", "bytes_b64", "bytes_ref", [held = s->session_services.held_chunks](std::uint64_t ref) -> Result<std::vector<std::uint8_t>> {
    if (!held) return Error("no chunks are held here");
    return held->take(ref);
  });
  if (!bytes) co_return req.responder.reject(e2s(bytes.error()));
  // This is a throttle, not a reservation. Another task may queue bytes between this look and the
  // send below, so the backlog can pass the limit.
  auto room = co_await room_toward_host(*s, *id);
  if (!room) co_return req.responder.reject(e2s(room.error()));
  answer_null(req, multi_session::multi_file_upload_chunk(*s->sessions, *id, *transfer, *offset, std::move(*bytes)));
}

asio::awaitable<void> multi_file_download_credit(Services s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) co_return req.responder.reject(e2s(id.error()));
  auto transfer = a.u64("transferId");
  if (!transfer) co_return req.responder.reject(e2s(transfer.error()));
  // Here `bytes` is a count, read as a number; in the upload command the key of the same name
  // carries the data itself.
  auto bytes = a.u64("bytes");
  if (!bytes) co_return req.responder.reject(e2s(bytes.error()));
  answer_null(req, multi_session::multi_file_download_credit(*s->sessions, *id, *transfer, *bytes));
}

asio::awaitable<void> set_clipboard_files(Services s, InvokeRequest& req) {
  auto paths = CommandArgs(req.command, req.args).texts("paths");
  if (!paths) co_return req.responder.reject(e2s(paths.error()));
  auto setting = clipboard_sync::set_clipboard_files(s->clipboard, std::move(*paths));
  // The task suspends here instead of blocking its worker thread, which stays free for other tasks
  // until the clipboard has answered.
  auto r = co_await std::move(setting);
  answer_null(req, r);
}

asio::awaitable<void> read_local_clipboard_files(Services s, InvokeRequest& req) {
  auto reading = clipboard_sync::read_local_clipboard_files(s->clipboard);
  auto paths = co_await std::move(reading);
  if (!paths) co_return req.responder.reject(e2s(paths.error()));
  // An empty list is answered as [], not as null.
  req.responder.resolve(nlohmann::json(*paths));
}

// ---- the main-thread commands ----

void native_ws_info(const AppServices& s, InvokeRequest& req) {
  req.responder.resolve_json_text(s.native_ws->info().dump());
}

void log_diagnostic_command(const AppServices&, InvokeRequest& req) {
  auto msg = CommandArgs(req.command, req.args).text("msg");
  if (!msg) return req.responder.reject(e2s(msg.error()));
  log_diagnostic(*msg);
  req.responder.resolve(nullptr);
}

// Runs on the main thread, so the window handles nothing else until the whole list is done. Three
// paths moved answer 3; a failure answers with the error alone, without saying how many went
// before it.
void delete_to_trash_command(const AppServices&, InvokeRequest& req) {
  auto paths = CommandArgs(req.command, req.args).texts("paths");
  if (!paths) return req.responder.reject(e2s(paths.error()));
  auto moved = delete_to_trash(*paths);
  if (!moved) return req.responder.reject(e2s(moved.error()));
  req.responder.resolve(*moved);
}

void set_keyboard_capture(const AppServices& s, InvokeRequest& req) {
  CommandArgs a(req.command, req.args);
  auto id = a.text("sessionId");
  if (!id) return req.responder.reject(e2s(id.error()));
  auto enabled = a.boolean("enabled");
  if (!enabled) return req.responder.reject(e2s(enabled.error()));
  // Switching off applies to capture as a whole: the session id must be present but isn't used.
  // With no disable function set, the page still gets null, as there is nothing to switch off,
  // whereas switching on without an installer is rejected.
  if (!*enabled) {
    if (s.capture.disable) s.capture.disable();
    return req.responder.resolve(nullptr);
  }
  if (!s.capture.install) return req.responder.reject(std::string(kNoCapture));
  answer_null(req, s.capture.install(*id));
}

using MainBody = void (*)(const AppServices&, InvokeRequest&);

// The keys must match the table's Task names exactly. A table entry without a body here makes
// registration throw; a body without a table entry is never reached. The keys are views, so they
// must stay string literals or other text that lives as long as the map.
const std::map<std::string_view, TaskBody>& task_bodies() {
  static const std::map<std::string_view, TaskBody> bodies{
      {"login", login_or_signup},
      {"signup", login_or_signup},
      {"logout", logout},
      {"auth_state", auth_state},
      {"multi_open", multi_open},
      {"multi_list", multi_list},
      {"multi_close", multi_close},
      {"multi_file_op", multi_file_op},
      {"sync_auth_token", sync_auth_token},
      {"multi_send_input", multi_send_input},
      {"set_rurevarav_url", set_rurevarav_url},
      {"set_native_decode", set_native_decode},
      {"multi_host_control", multi_host_control},
      {"set_clipboard_files", set_clipboard_files},
      {"multi_file_upload_chunk", multi_file_upload_chunk},
      {"multi_file_download_credit", multi_file_download_credit},
      {"read_local_clipboard_files", read_local_clipboard_files},
      {"saved_host_password_store", saved_host_password_store},
      {"saved_host_password_read", saved_host_password_read},
      {"saved_host_password_delete", saved_host_password_delete},
  };
  return bodies;
}

// These bodies get the request by reference, and it is gone once the handler returns, so they must
// answer before returning and must not keep the reference.
const std::map<std::string_view, MainBody>& main_bodies() {
  static const std::map<std::string_view, MainBody> bodies{
      {"native_ws_info", native_ws_info},
      {"log_diagnostic", log_diagnostic_command},
      {"delete_to_trash", delete_to_trash_command},
      {"set_keyboard_capture", set_keyboard_capture},
  };
  return bodies;
}

// The task owns the request; nobody waits for it or cancels it.
asio::awaitable<void> run_task(TaskBody body, Services s, InvokeRequest req) {
  // `req` is a by-value parameter and so lives in this coroutine's frame. That keeps the reference
  // given to the body valid across each suspension until the body ends.
  auto running = body(s, req);
  co_await std::move(running);
}

}  // namespace

void register_commands(shell::CommandRegistry& registry, Services services) {
  for (const auto& spec : command_table()) {
    if (spec.runs == Runs::Main) {
      // Bodies are looked up now and not per request, so a name missing from the map throws
      // std::out_of_range at startup and not at the page's first call.
      auto body = main_bodies().at(spec.name);
      registry.add(std::string(spec.name), [services, body](InvokeRequest req) { body(*services, req); });
    } else {
      auto body = task_bodies().at(spec.name);
      registry.add(std::string(spec.name), [services, body](InvokeRequest req) {
        // co_spawn returns without waiting for the task. Nothing here orders one task after
        // another, so two calls may finish in either order; a page that needs an order has to
        // await the first answer. The handler and the task each hold the services, which therefore
        // outlive a running command.
        asio::co_spawn(services->runtime, run_task(body, services, std::move(req)), asio::detached);
      });
    }
  }
}

}  // namespace kestrova::commands
