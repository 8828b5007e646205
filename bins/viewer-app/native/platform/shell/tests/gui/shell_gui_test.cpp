// The page bridge in a real WebKitGTK window (run under the test session's X server):
// invoke round trips, events, channels and the asset scheme, driven from page scripts.

#include "kestrova/shell/command_registry.hpp"
#include "kestrova/shell/shell.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace kestrova::shell {
namespace {

using nlohmann::json;
using testing::ShellPeer;

class ShellGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellConfig config;
    config.window.title = "Shell test";
    config.window.width = 640;
    config.window.height = 480;
    config.assets = testing::test_page_assets();
    auto created = Shell::create(std::move(config));
    ASSERT_TRUE(created) << created.error().chain();
    shell_ = std::move(*created);
    register_commands();
    shell_->on_command([this](InvokeRequest& r) { return commands_.dispatch(r); });
    ShellPeer::set_url_opener(*shell_, [this](const std::string& url) -> Result<void> {
      opened_outside_.push_back(url);
      return {};
    });
    ASSERT_TRUE(ShellPeer::start(*shell_));
    auto page = ShellPeer::wait_for_page(*shell_);
    ASSERT_TRUE(page) << page.error().chain();
  }

  void TearDown() override {
    for (auto& t : workers_) t.join();
  }

  // Runs `work` on another thread, as commands running on the async runtime do.
  void off_main_thread(std::function<void()> work) { workers_.emplace_back(std::move(work)); }

  void register_commands() {
    commands_.add("echo", [](InvokeRequest r) { r.responder.resolve(r.args); });
    commands_.add("fail", [](InvokeRequest r) { r.responder.reject("session not running"); });
    commands_.add("drop", [](InvokeRequest) {});
    commands_.add("later", [this](InvokeRequest r) {
      off_main_thread([responder = std::make_shared<Responder>(std::move(r.responder))] { responder->resolve(42); });
    });
    // Emits `count` events named `event` from another thread, then answers.
    commands_.add("emit", [this](InvokeRequest r) {
      auto events = shell_->events();
      off_main_thread([events, args = r.args, responder = std::make_shared<Responder>(std::move(r.responder))] {
        for (int i = 0; i < args.at("count").get<int>(); ++i)
          events->emit(args.at("event").get<std::string>(), {{"seq", i}, {"text", "é\u2028"}});
        responder->resolve(nullptr);
      });
    });
    // Sends `count` messages on the channel `onMessage` from another thread, then answers.
    commands_.add("stream", [this](InvokeRequest r) {
      auto channel = r.channel_arg("onMessage");
      if (!channel) return r.responder.reject(channel.error().message());
      off_main_thread([channel = *channel, args = r.args, responder = std::make_shared<Responder>(std::move(r.responder))] {
        const std::string pad(args.value("pad", 0), 'A');
        for (int i = 0; i < args.at("count").get<int>(); ++i) channel.send({{"seq", i}, {"pad", pad}});
        responder->resolve(nullptr);
      });
    });
    // Sends `count` messages on `onMessage` from the main thread, noting each one's delivery.
    commands_.add("stream_noted", [this](InvokeRequest r) {
      auto channel = r.channel_arg("onMessage");
      if (!channel) return r.responder.reject(channel.error().message());
      for (int i = 0; i < r.args.at("count").get<int>(); ++i)
        channel->send({{"seq", i}}, [this, i] { notes_.push_back("delivered " + std::to_string(i)); });
      r.responder.resolve(nullptr);
    });
    commands_.add("note", [this](InvokeRequest r) {
      notes_.push_back(r.args.at("text").get<std::string>());
      r.responder.resolve(nullptr);
    });
    commands_.add("keep_channel", [this](InvokeRequest r) {
      auto channel = r.channel_arg("onMessage");
      if (!channel) return r.responder.reject(channel.error().message());
      kept_channel_ = *channel;
      r.responder.resolve(nullptr);
    });
  }

  // Emits one event and turns the loop until its delivery has ended (bounded).
  std::optional<Result<void>> emit_and_wait(std::string_view event, std::string payload) {
    auto got = std::make_shared<std::optional<Result<void>>>();
    shell_->events()->emit_json_text(event, std::move(payload), [this, got](Result<void> r) {
      notes_.push_back("delivery ended");
      *got = std::move(r);
    });
    ShellPeer::run_until(*shell_, [&] { return got->has_value(); }, std::chrono::seconds(20));
    return *got;
  }

  json eval(std::string_view body) {
    auto result = ShellPeer::evaluate(*shell_, body);
    EXPECT_TRUE(result) << result.error().chain();
    return result ? *result : json();
  }

  std::unique_ptr<Shell> shell_;
  CommandRegistry commands_;
  std::vector<std::thread> workers_;
  std::optional<Channel> kept_channel_;
  std::vector<std::string> opened_outside_;
  std::vector<std::string> notes_;  // main thread
};

TEST_F(ShellGuiTest, InvokeAnswersWithResultsAndPlainErrors) {
  struct Row {
    const char* name;
    const char* call;  // page expression
    json expected;     // {"ok": value} or {"err": text}
  };
  const Row rows[] = {
      {"result", R"(ipc.invoke('echo', {a: 1, s: 'é', n: null}))", {{"ok", {{"a", 1}, {"s", "é"}, {"n", nullptr}}}}},
      {"no arguments", "ipc.invoke('echo')", {{"ok", json::object()}}},
      {"error text", "ipc.invoke('fail', {})", {{"err", "session not running"}}},
      {"answered from another thread", "ipc.invoke('later')", {{"ok", 42}}},
      {"unknown command", "ipc.invoke('nope')", {{"err", "command nope not found"}}},
      {"names are exact", "ipc.invoke('Echo')", {{"err", "command Echo not found"}}},
      {"dropped without an answer", "ipc.invoke('drop')", {{"err", "command ended without an answer"}}},
      {"arguments not an object", "ipc.invoke('echo', [1])", {{"err", "command echo: arguments are not an object"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string body = std::string(R"(
      const ipc = window.__KESTROVA_IPC__;
      try { return { ok: await )") + row.call + R"( }; }
      catch (e) { return { err: e, type: typeof e }; })";
    json got = eval(body);
    if (got.contains("type")) {
      EXPECT_EQ(got["type"], "string");  // a plain string, not an Error object
      got.erase("type");
    }
    EXPECT_EQ(got, row.expected);
  }
}

// Events posted before a command's answer reach the page before the answer does.
TEST_F(ShellGuiTest, EventsReachEveryListenerInOrder) {
  json got = eval(R"(
    const ipc = window.__KESTROVA_IPC__;
    const a = [], b = [], other = [];
    await ipc.listen('tick', (p) => a.push(p.seq));
    const stopB = await ipc.listen('tick', (p) => { if (p.text !== 'é\u2028') throw new Error('bad payload'); b.push(p.seq); });
    await ipc.listen('tock', (p) => other.push(p.seq));
    await ipc.listen('tick', () => { throw new Error('a failing listener does not stop the others'); });
    await ipc.invoke('emit', { event: 'tick', count: 300 });
    stopB();
    await ipc.invoke('emit', { event: 'tick', count: 5 });
    return { a: a.length, b: b.length, other: other.length,
             inOrder: a.every((v, i) => v === (i < 300 ? i : i - 300)) && b.every((v, i) => v === i) };)");
  EXPECT_EQ(got, (json{{"a", 305}, {"b", 300}, {"other", 0}, {"inOrder", true}}));
}

TEST_F(ShellGuiTest, AnEventIsDeliveredOnceThePageHasRunItsListeners) {
  // The name is handed over as data, never as source text.
  const std::string name = R"(x",alert(1),")";
  eval(R"(
    const ipc = window.__KESTROVA_IPC__;
    window.probes = [];
    await ipc.listen('x",alert(1),"', (p) => { window.probes.push(p); ipc.invoke('note', { text: 'listener ran' }); });)");
  auto ok = emit_and_wait(name, R"({"b":1,"a":[0.5,"é "]})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok) << ok->error().chain();
  EXPECT_EQ(notes_, (std::vector<std::string>{"listener ran", "delivery ended"}));
  EXPECT_EQ(eval("return window.probes.map((p) => JSON.stringify(p));"), (json{R"({"b":1,"a":[0.5,"é "]})"}));

  struct Row {
    std::string what;
    std::string payload;
    std::string error;
  };
  const std::vector<Row> failures{
      {"payload that is not JSON", "{\"b\":", "the page did not run it"},
      {"payload that is not UTF-8", "{\"b\":\"\xff\"}", "is not UTF-8 text"},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.what);
    auto failed = emit_and_wait(name, row.payload);
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_NE(failed->error().chain().find(row.error), std::string::npos) << failed->error().chain();
  }
  EXPECT_EQ(eval("return window.probes.length;"), 1);
}

TEST_F(ShellGuiTest, AChannelMessageCountsAsDeliveredOnceThePageHasRunIt) {
  eval(R"(
    const ipc = window.__KESTROVA_IPC__;
    const ch = new ipc.Channel((m) => { ipc.invoke('note', { text: 'handled ' + m.seq }); });
    await ipc.invoke('stream_noted', { onMessage: ch, count: 3 });)");
  ASSERT_TRUE(ShellPeer::run_until(*shell_, [&] { return notes_.size() == 6; }, std::chrono::seconds(20)));
  for (int i = 0; i < 3; ++i) {
    auto at = [&](const std::string& note) { return std::find(notes_.begin(), notes_.end(), note) - notes_.begin(); };
    EXPECT_LT(at("handled " + std::to_string(i)), at("delivered " + std::to_string(i))) << i;
  }
}

TEST_F(ShellGuiTest, EventsToAPageThatHasGoneFail) {
  ShellPeer::terminate_web_process(*shell_);
  auto gone = emit_and_wait("tick", R"({"seq":1})");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(ShellGuiTest, ChannelsDeliverEveryMessageInOrder) {
  json got = eval(R"(
    const ipc = window.__KESTROVA_IPC__;
    const one = [], two = [];
    const first = new ipc.Channel((m) => one.push(m.seq));
    const second = new ipc.Channel();
    second.onmessage = (m) => two.push(m.seq);
    await Promise.all([
      ipc.invoke('stream', { onMessage: first, count: 1000 }),
      ipc.invoke('stream', { onMessage: second, count: 1000, pad: 4096 }),
    ]);
    const ordered = (xs) => xs.length === 1000 && xs.every((v, i) => v === i);
    return { first: ordered(one), second: ordered(two), distinct: first.id !== second.id };)");
  EXPECT_EQ(got, (json{{"first", true}, {"second", true}, {"distinct", true}}));

  json refused = eval(R"(
    try { await window.__KESTROVA_IPC__.invoke('stream', { onMessage: 'x', count: 1 }); return 'ok'; }
    catch (e) { return e; })");
  EXPECT_EQ(refused, "command stream: invalid argument onMessage");
}

TEST_F(ShellGuiTest, ChannelOfAnEarlierPageStaysSilent) {
  eval(R"(
    const ch = new window.__KESTROVA_IPC__.Channel();
    await window.__KESTROVA_IPC__.invoke('keep_channel', { onMessage: ch });)");
  ASSERT_TRUE(kept_channel_);
  eval("setTimeout(() => location.reload(), 0); return null;");
  ShellPeer::run_until(*shell_, [] { return false; }, std::chrono::milliseconds(300));
  ASSERT_TRUE(ShellPeer::wait_for_page(*shell_));

  // The new page's first channel has the same id as the kept one.
  eval(R"(
    window.got = [];
    window.fresh = new window.__KESTROVA_IPC__.Channel((m) => window.got.push(m));
    return window.fresh.id;)");
  kept_channel_->send({{"stale", true}});
  json got = eval(R"(
    await window.__KESTROVA_IPC__.invoke('stream', { onMessage: window.fresh, count: 2 });
    return window.got.map((m) => m.seq ?? 'stale');)");
  EXPECT_EQ(got, (json{0, 1}));
}

TEST_F(ShellGuiTest, AssetsAreServedOnASecureScheme) {
  json got = eval(R"(
    const get = async (path) => {
      const r = await fetch(path);
      const text = await r.text();
      return { status: r.status, type: r.headers.get('content-type'), start: text.slice(0, 40) };
    };
    return {
      secure: window.isSecureContext,
      origin: location.origin,
      moduleRan: window.shellTestPageLoaded === true,
      script: await get('/assets/page.js'),
      style: await get('/assets/page.css'),
      deepLink: await get('/app/sessions/abc'),
      route: await get('/about'),
      folder: await (await fetch('/docs/')).text(),
      encoded: await get('/%61ssets/page.css'),
    };)");
  EXPECT_EQ(got["secure"], true);
  EXPECT_EQ(got["origin"], "kestrova://localhost");
  EXPECT_EQ(got["moduleRan"], true);
  EXPECT_EQ(got["script"]["type"], "text/javascript");
  EXPECT_EQ(got["script"]["start"], "// Marks the page as started once this m");
  EXPECT_EQ(got["style"]["type"], "text/css");
  EXPECT_EQ(got["deepLink"]["type"], "text/html");
  EXPECT_EQ(got["deepLink"]["start"], "<!doctype html>\n<html lang=\"en\">\n<head>\n");
  EXPECT_EQ(got["route"]["start"], "<!doctype html><meta charset=\"utf-8\"><ti");
  EXPECT_NE(got["folder"].get<std::string>().find("folder index"), std::string::npos);
  EXPECT_EQ(got["encoded"]["type"], "text/css");
  EXPECT_EQ(got["script"]["status"], 200);
}

TEST_F(ShellGuiTest, WindowShowsThePage) {
  EXPECT_EQ(ShellPeer::window_size(*shell_), std::pair(640, 480));
  // The test page draws a coloured panel with text on a light background.
  std::set<std::uint32_t> colours;
  EXPECT_TRUE(ShellPeer::run_until(
      *shell_, [&] { return (colours = ShellPeer::window_colours(*shell_)).size() >= 3; }, std::chrono::seconds(20)))
      << colours.size() << " colours";
}

TEST_F(ShellGuiTest, WindowStaysOnItsOwnOrigin) {
  // Followed links to outside addresses go to the system; scripts send nowhere.
  eval(R"(
    const follow = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.append(a);
      a.click();
    };
    follow('https://example.test/terms');
    follow('mailto:support@example.test', '_blank');
    follow('file:///etc/passwd');
    follow('custom-scheme://x');
    window.open('https://example.test/popup');
    // Past the second in which a click still counts for its timers.
    setTimeout(() => { location.href = 'https://example.test/by-script'; }, 1200);
    return null;)");
  ShellPeer::run_until(*shell_, [] { return false; }, std::chrono::milliseconds(2000));
  EXPECT_EQ(eval("return location.href;"), "kestrova://localhost/");
  EXPECT_EQ(eval("return window.shellTestPageLoaded === true;"), true);  // the same document
  EXPECT_EQ(opened_outside_, (std::vector<std::string>{"https://example.test/terms", "mailto:support@example.test"}));
}

TEST_F(ShellGuiTest, ServedPageCarriesItsPolicyAndRunsOnlyHashedInlineScripts) {
  json got = eval(R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const injected = document.createElement('script');
    injected.textContent = 'window.injectedRan = true;';
    document.head.append(injected);
    let evalBlocked = false;
    try { eval('1'); } catch (e) { evalBlocked = true; }
    // The page's audio decoder is WebAssembly: compiling it must stay allowed.
    const wasm = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => true, () => false);
    let framed = false;
    const frame = document.createElement('iframe');
    frame.src = 'https://example.test/';
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 300));
    try { framed = frame.contentWindow.location.href !== 'about:blank'; } catch (e) { framed = true; }
    const policy = (await fetch('/')).headers.get('content-security-policy');
    return { policy, hashed: window.hashedInlineScriptRan === true, injected: window.injectedRan === true,
             evalBlocked, wasm, framed, violations: violations.length > 0 };)");
  const std::string policy = got.value("policy", "");
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  EXPECT_EQ(got["hashed"], true);
  EXPECT_EQ(got["injected"], false);
  EXPECT_EQ(got["evalBlocked"], true);
  EXPECT_EQ(got["wasm"], true);
  EXPECT_EQ(got["framed"], false);
  EXPECT_EQ(got["violations"], true);
}

TEST_F(ShellGuiTest, DocumentOfAnotherOriginCannotUseTheBridge) {
  auto loaded = ShellPeer::load_foreign_html(*shell_, "<!doctype html><p>remote</p>", "https://remote.example.test/");
  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_EQ(eval("return location.origin;"), "https://remote.example.test");
  json got = eval(R"(
    const errors = [];
    for (const cmd of ['echo', 'fs.read_dir']) {
      try { await window.__KESTROVA_IPC__.invoke(cmd, { path: '/' }); errors.push('ran'); } catch (e) { errors.push(e); }
    }
    return errors;)");
  EXPECT_EQ(got, (json{"Command echo not allowed from origin https://remote.example.test",
                       "Command fs.read_dir not allowed from origin https://remote.example.test"}));

  // Nor does it get our events.
  eval("window.heard = 0; await window.__KESTROVA_IPC__.listen('tick', () => { window.heard += 1; }); return null;");
  auto refused = emit_and_wait("tick", R"({"seq":1})");
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().chain(), "no page of ours is shown (origin https://remote.example.test)");
  EXPECT_EQ(eval("return window.heard;"), 0);
}

}  // namespace
}  // namespace kestrova::shell
