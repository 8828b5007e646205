// The commands as a real window's page calls them: the setup hook runs when the window
// exists, and from the page's first script on every command answers.

#include "kestrova/app/command_wiring.hpp"
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/commands/command_table.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"
#include "kestrova/state/rurevarav_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include <boost/asio/post.hpp>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::testing::ShellPeer;

// A real window whose setup hook installed the commands, on a runtime of their own.
class PageCommands : public ::testing::Test {
 protected:
  // The directory comes first because the setup hook hands it to the commands as their config
  // folder. Both hooks must be in place before the start call, since the hook that installs the
  // commands runs as part of bringing the window up.
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "kr-page-commands-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir can only be taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    ::unsetenv("KR_RUREVARAV_URL");
    shell::ShellConfig config;
    config.window.title = "Page commands";
    config.assets = shell::testing::test_page_assets();
    auto created = shell::Shell::create(std::move(config));
    ASSERT_TRUE(created) << created.error().chain();
    app = std::move(*created);
    // The handler looks the command up at call time, so it can be registered while the registry is
    // still empty; install_commands is handed the same registry later.
    app->on_command([this](shell::InvokeRequest& r) { return registry.dispatch(r); });
    app->on_setup([this](shell::Shell& s) {
      services = install_commands(
          s, registry,
          {.env = state::StateEnv{.config_dir = [d = dir] { return Result<fs::path>(boost::system::in_place_value, d); },
                                  .secrets = std::make_shared<platform::testing::FakeSecretStore>()},
           .runtime = runtime.executor()});
    });
    auto started = ShellPeer::start(*app);
    ASSERT_TRUE(started) << started.error().chain();
    ASSERT_TRUE(ShellPeer::wait_for_page(*app));
    // Only the setup hook assigns services, so a null here means that the hook never ran or gave
    // nothing back. The tests dereference it without checking again.
    ASSERT_TRUE(services);
  }
  // gtest calls this before the fixture's members are destroyed, so the folder goes while the
  // window and the runtime still exist.
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  commands::AsyncRuntime runtime{2};
  shell::CommandRegistry registry;
  std::shared_ptr<const commands::AppServices> services;
  // Declared last so that it is destroyed first: its two hooks reach registry, services and
  // runtime through the fixture, and those must outlive it.
  std::unique_ptr<shell::Shell> app;
};

// The script awaits the calls one by one in the order written, which matters for state: auth_state
// is asked before login and signup. A call that throws is stored as err, so one failure doesn't
// stop the rest.
TEST_F(PageCommands, EveryCommandAnswersThePage) {
  // Each command once, with arguments that read; what matters is that the page's call
  // reaches it and comes back (with a value or one of the command's own errors).
  const std::string body = R"(
    const ipc = window.__KESTROVA_IPC__;
    const calls = {
      native_ws_info: {}, log_diagnostic: { msg: 'from the page' }, delete_to_trash: { paths: [] },
      set_keyboard_capture: { sessionId: 's', enabled: false }, auth_state: {}, multi_list: {},
      multi_close: { sessionId: 's' }, set_native_decode: { sessionId: 's', enabled: true },
      multi_send_input: { sessionId: 's', event: { kind: 'MouseMove', x: 1, y: 2 } },
      multi_host_control: { sessionId: 's', cmd: { kind: 'force_keyframe' } },
      multi_file_op: { sessionId: 's', req: { request_id: 1, op: { kind: 'GetHomeDir' } } },
      multi_file_upload_chunk: { sessionId: 's', transferId: 1, offset: 0, bytes: [1, 2] },
      multi_file_download_credit: { sessionId: 's', transferId: 1, bytes: 5 },
      sync_auth_token: {}, set_rurevarav_url: { url: 'http://127.0.0.1:1' },
      logout: {}, login: { email: 'a@b.c', password: 'x' }, signup: { email: 'a@b.c', password: 'x' },
      multi_open: { sessionId: '', args: { mode: 'code', relay_addr: '127.0.0.1:1', code: '1' }, onVideo: new ipc.Channel() },
      set_clipboard_files: { paths: [] }, read_local_clipboard_files: {},
      saved_host_password_store: { id: 'h1', password: 'p' }, saved_host_password_read: { id: 'h1' },
      saved_host_password_delete: { id: 'h1' },
    };
    const out = {};
    for (const [name, args] of Object.entries(calls)) {
      try { out[name] = { ok: await ipc.invoke(name, args) }; } catch (e) { out[name] = { err: String(e) }; }
    }
    const events = [];
    await ipc.listen('keyboard-capture-changed', (active) => events.push(active));
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    out.capture_on = await settle(ipc.invoke('set_keyboard_capture', { sessionId: 's', enabled: true }));
    out.capture_off = await settle(ipc.invoke('set_keyboard_capture', { sessionId: 'other', enabled: false }));
    await new Promise((r) => setTimeout(r, 200));
    out.capture_events = events;
    return out;)";
  // The limit covers the whole script: all the calls in turn and the 200 ms pause that lets the
  // capture events arrive.
  auto got = ShellPeer::evaluate(*app, body, std::chrono::seconds(60));
  ASSERT_TRUE(got) << got.error().chain();
  // The loop follows the command table, not the script's list, so a command added to the table
  // without a matching entry in the script fails here.
  for (const auto& spec : commands::command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    ASSERT_TRUE(got->contains(spec.name));
    const auto& answer = (*got)[std::string(spec.name)];
    if (answer.contains("err")) {
      // An error is acceptable unless its text contains "not found". "session not running", for
      // example, passes, because it shows that the command itself answered.
      EXPECT_EQ(answer["err"].get<std::string>().find("not found"), std::string::npos) << answer;
    }
  }
  const auto& r = *got;
  // Port and token are compared with the live service object, which shows that the page was given
  // the values of this very instance.
  EXPECT_EQ(r["native_ws_info"]["ok"]["port"], services->native_ws->port());
  EXPECT_EQ(r["native_ws_info"]["ok"]["token"], services->native_ws->token());
  EXPECT_EQ(r["delete_to_trash"]["ok"], 0);
  EXPECT_EQ(r["multi_list"]["ok"], json::array());
  // No session called 's' is ever opened, since the only multi_open in the script passes an empty
  // id.
  EXPECT_EQ(r["multi_send_input"]["err"], "session not running");
  EXPECT_EQ(r["multi_open"]["err"], "session_id is empty");
  EXPECT_EQ(r["set_rurevarav_url"]["ok"], nullptr);
  EXPECT_EQ(r["auth_state"]["ok"]["logged_in"], false);
  // Keyboard capture on the test session's X server: on for one session, off by any.
  EXPECT_EQ(r["capture_on"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["capture_off"], (json{{"ok", nullptr}}));
  // The set_keyboard_capture call in the command list ran before the listener was added, so
  // exactly two events are expected: true when 's' turns capture on, false when 'other' turns it
  // off.
  EXPECT_EQ(r["capture_events"], (json{true, false}));
}

// The runtime's tasks can outlive the window (a program that stops its runtime after the
// shell): a clipboard task that asks the main thread then must not reach the gone shell.
TEST_F(PageCommands, ClipboardTaskAsksTheMainThreadAfterTheWindowHasGone) {
  // Destroys the window early, while services and runtime live on in the fixture.
  app.reset();
  std::promise<void> asked;
  boost::asio::post(runtime.executor(), [&] {
    services->clipboard.post([] {});
    // Set after post returns, so a ready future shows that asking neither blocked nor crashed. It
    // says nothing about whether the posted job ran.
    asked.set_value();
  });
  // The time limit turns a post that hangs into a failed expectation.
  EXPECT_EQ(asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The page's own origin comes first in each expected list. A second entry follows for https or for
// plain http on loopback, with its port kept; plain http to another host adds nothing.
TEST(PageConnectUrls, PageReachesItsOwnOriginAndTheCoresConductorButNeverPlainHttpElsewhere) {
  const std::string page_origin(state::default_rurevarav_url());
  EXPECT_EQ(page_connect_urls("https://c.example"), (std::vector<std::string>{page_origin, "https://c.example"}));
  EXPECT_EQ(page_connect_urls("http://127.0.0.1:8080"),
            (std::vector<std::string>{page_origin, "http://127.0.0.1:8080"}));
  EXPECT_EQ(page_connect_urls("http://c.example"), (std::vector<std::string>{page_origin}));
  // A URL equal to the page's origin is listed once, not twice.
  EXPECT_EQ(page_connect_urls(page_origin), (std::vector<std::string>{page_origin}));
}

}  // namespace
}  // namespace kestrova::app
