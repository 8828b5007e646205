// The whole product against the demo service, worked as a user works it: the real page in
// the real window, with the real core behind it and the demo conductor, relay and host in
// front. Page controls are found and pressed through the page (as WebDriver would); the
// session canvas gets real pointer and key events through XTest, so the page's own input
// mapping runs; the clipboard is set from another X client. What the host receives is
// read from the service's output.

#include "demo_window_support.hpp"
#include "desktop_shortcut.hpp"
#include "kestrova/keyboard_capture/x11_key_table.hpp"
#include "kestrova/shell/shell_operations.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "x11_window.hpp"
#include "xtest_typist.hpp"
#include "zip_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::testing::ShellPeer;

constexpr std::size_t kFileBytes = 300'000;
const std::string kClipboardText = "kestrova demo clipboard";

std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::string hex;
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

using demo::testing::line_after;
using demo::testing::read_file;

// Shared by every script below, with a look at the session canvas.
const std::string kPageHelpers = std::string(demo::testing::kPageBasics) + R"(
  const canvas = () => q('[data-testid="session-canvas"]');
  // Samples of the session canvas: how many changed since the last look, which of the
  // test picture's bar colours it shows, and how many per thousand are muddy (a channel
  // half-way), which the flat bars and black and white of a whole picture hardly have and
  // a picture decoded from missing references has plenty of.
  const look = () => {
    const c = canvas();
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const samples = [];
    const seen = new Set();
    let muddy = 0;
    for (let i = 0; i < d.length; i += 4 * 89) {
      const [r, g, b] = [d[i], d[i + 1], d[i + 2]];
      samples.push((r << 16) | (g << 8) | b);
      if ([r, g, b].some((v) => v > 70 && v < 180)) muddy += 1;
      if (r > 160 && g > 160 && b < 90) seen.add('yellow');
      if (r < 90 && g > 160 && b > 160) seen.add('cyan');
      if (r > 160 && g < 90 && b > 160) seen.add('magenta');
      if (r < 90 && g < 90 && b > 160) seen.add('blue');
    }
    const last = window.__demoLook ?? [];
    window.__demoLook = samples;
    return { width: c.width, height: c.height, colours: [...seen].sort(), muddy: Math.round(1000 * muddy / samples.length),
             changed: samples.filter((v, i) => v !== last[i]).length };
  };
)";

class DemoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = demo::testing::make_temp_dir(::testing::TempDir(), "kr-demo-window-");
    ASSERT_FALSE(dir_.empty());
    std::vector<std::string> command{KR_DEMO_SERVICE};
    for (auto& option : service_options()) command.push_back(std::move(option));
    service_.emplace(std::move(command), std::map<std::string, std::optional<std::string>>{}, dir_);
    ASSERT_TRUE(wait_for_output("sign in as", std::chrono::seconds(10))) << service_->out() << service_->err();
    url_ = line_after(service_->out(), "conductor ");
    host_folder_ = line_after(service_->out(), "host files in ");
    ASSERT_FALSE(url_.empty());
  }

  // Options of the demo service beside its program.
  virtual std::vector<std::string> service_options() const { return {}; }

  void TearDown() override {
    if (service_) {
      service_->terminate();
      service_->wait(std::chrono::seconds(5));
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The shipped page in the real window, calling the demo conductor instead of the one it
  // was built for (the core goes there too), signed in as the demo user: signed out, the
  // page opens on its sign-in form, and signing in lands on the devices page.
  void open_signed_in() {
    auto created = demo_.create(url_, dir_);
    ASSERT_TRUE(created) << created.error().chain();
    // The page's warnings and errors, for the message of a wait that failed.
    ShellPeer::add_user_script(*demo_.window, R"(window.__demoConsole = [];
      for (const level of ['warn', 'error']) {
        const original = console[level].bind(console);
        console[level] = (...args) => { window.__demoConsole.push(level + ': ' + args.map(String).join(' ')); original(...args); };
      })");
    ASSERT_TRUE(ShellPeer::start(*demo_.window));
    ASSERT_TRUE(ShellPeer::wait_for_page(*demo_.window));
    auto signed_in = page(demo::testing::sign_in_script(20000, 15000));
    ASSERT_TRUE(signed_in) << signed_in.error().chain() << "\n" << service_->out();
  }

  // Bounded: the service's output holds `text`. Turns the window's loop meanwhile.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    auto has = [&] { return service_->out().find(text) != std::string::npos; };
    if (demo_.window) return ShellPeer::run_until(*demo_.window, has, limit);
    return demo::testing::wait_for_output(*service_, text, limit);
  }

  Result<json> page(const std::string& body, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return ShellPeer::evaluate(*demo_.window, kPageHelpers + body, limit);
  }

  void screenshot(const std::string& name) {
    // A moment for the last change to be laid out and painted.
    ShellPeer::run_until(*demo_.window, [] { return false; }, std::chrono::milliseconds(300));
    fs::create_directories(KR_DEMO_SCREENSHOTS);
    auto saved = ShellPeer::save_page_png(*demo_.window, fs::path(KR_DEMO_SCREENSHOTS) / name);
    EXPECT_TRUE(saved) << saved.error().chain();
  }

  fs::path dir_;
  std::optional<testing::ChildProcess> service_;
  std::string url_;
  fs::path host_folder_;
  demo::testing::DemoApp demo_;
};

TEST_F(DemoWindow, SignInConnectWorkTheSessionAndEndIt) {
  ASSERT_NO_FATAL_FAILURE(open_signed_in());
  auto signed_in = page(R"(
    const names = () => [...document.querySelectorAll('[data-testid="device-row"] [data-testid="row-name"]')].map((e) => e.textContent.trim());
    await until('"Demo host" in the list', () => names().includes('Demo host'), 15000);
    return { names: names() };)");
  ASSERT_TRUE(signed_in) << signed_in.error().chain() << "\n" << service_->out();
  EXPECT_EQ((*signed_in)["names"], json::array({"Demo host"}));
  screenshot("devices-page.png");

  // Connect: the page opens the session and shows it; WebCodecs paints the moving picture.
  auto connected = page(R"(
    window.__demo = { lifecycle: [], audio: 0, paths: [] };
    const ipc = window.__KESTROVA_IPC__;
    await ipc.listen('multi-session-lifecycle', (e) => window.__demo.lifecycle.push(e.status));
    await ipc.listen('multi-session-event', (e) => {
      if (e.path && window.__demo.paths.at(-1) !== e.path) window.__demo.paths.push(e.path);
    });
    await ipc.listen('multi-audio-event', (e) => { if (e.data_b64.length > 0) window.__demo.audio += 1; });)" +
                        demo::testing::connect_script(15000, 10000, 20000) + R"(
    await until('the session connected', () => button('Files', toolbar())?.disabled === false, 20000);
    await until('the first picture', () => canvas().width === 1280 && canvas().height === 720, 15000);
    // A loaded display can hold frames back for a while: wait for half a second that moves.
    const second = await until('the picture moving', async () => {
      look();
      await sleep(500);
      const seen = look();
      return seen.changed > 50 && seen;
    }, 15000);
    q('button[aria-label="Connection details"]', toolbar()).click();
    const panel = await until('the connection panel', () => q('[data-testid="connection-panel"]'), 5000);
    const decoder = panel.textContent;
    q('button[aria-label="Connection details"]', toolbar()).click();
    const r = canvas().getBoundingClientRect();
    return { look: second, decoder, rect: { left: r.left, top: r.top, width: r.width, height: r.height },
             ratio: window.devicePixelRatio };)");
  ASSERT_TRUE(connected) << connected.error().chain() << "\n" << service_->out();
  const json& webcodecs = *connected;
  const json bars = json::array({"blue", "cyan", "magenta", "yellow"});
  EXPECT_GT(webcodecs["look"]["changed"].get<int>(), 50) << webcodecs;
  EXPECT_EQ(webcodecs["look"]["colours"], bars) << webcodecs;
  EXPECT_LT(webcodecs["look"]["muddy"].get<int>(), 30) << webcodecs;
  EXPECT_NE(webcodecs["decoder"].get<std::string>().find("(WebCodecs)"), std::string::npos) << webcodecs["decoder"];
  screenshot("session-webcodecs.png");

  // The host moves the video onto the viewer's direct dial: the badge says so, and the
  // picture goes on whole (a frame lost at the switch would leave it muddy).
  auto direct = page(R"(
    await until('the P2P badge', () => button('P2P', toolbar()), 15000);
    const seen = await until('the picture moving on the direct path', async () => {
      look();
      await sleep(500);
      const now = look();
      return now.changed > 50 && now;
    }, 15000);
    return { look: seen, paths: window.__demo.paths };)");
  ASSERT_TRUE(direct) << direct.error().chain() << "\n" << service_->out();
  EXPECT_EQ((*direct)["paths"], json::array({"relay", "direct"})) << *direct;
  EXPECT_EQ((*direct)["look"]["colours"], bars) << *direct;
  EXPECT_LT((*direct)["look"]["muddy"].get<int>(), 30) << *direct;
  EXPECT_NE(service_->out().find("host: direct path\n"), std::string::npos) << service_->out();

  // A real click on the canvas and a typed word: the page maps them and the host gets them.
  testing::X11Display x11;
  ASSERT_TRUE(x11.ok());
  const auto window = x11.find(::getpid(), demo_.title);
  ASSERT_TRUE(window);
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*demo_.window);
  const double ratio = webcodecs["ratio"].get<double>();
  const auto& rect = webcodecs["rect"];
  const double left = rect["left"].get<double>(), top = rect["top"].get<double>();
  const double width = rect["width"].get<double>(), height = rect["height"].get<double>();
  const int click_x = static_cast<int>(std::lround((left + width * 0.25) * ratio));
  const int click_y = static_cast<int>(std::lround((top + height * 0.5) * ratio));
  x11.click_at(page_x + click_x, page_y + click_y);
  x11.type_text(*window, "demo");
  ASSERT_TRUE(wait_for_output("host: typed o", std::chrono::seconds(10))) << service_->out();
  const auto out = service_->out();
  const auto click = line_after(out, "host: click ");
  double host_x = -1, host_y = -1;
  ASSERT_EQ(std::sscanf(click.c_str(), "%lf %lf", &host_x, &host_y), 2) << out;
  EXPECT_NEAR(host_x, (click_x / ratio - left) / width, 0.003) << out;
  EXPECT_NEAR(host_y, (click_y / ratio - top) / height, 0.003) << out;
  std::size_t at = 0;
  for (const char* letter : {"d", "e", "m", "o"}) {
    at = out.find(std::string("host: typed ") + letter + "\n", at);
    EXPECT_NE(at, std::string::npos) << letter << "\n" << out;
  }

  // Text copied on this desktop by another program reaches the host.
  std::ofstream(dir_ / "clipboard.txt") << kClipboardText;
  testing::ChildProcess xclip({KR_XCLIP, "-selection", "clipboard", "-quiet", (dir_ / "clipboard.txt").string()}, {},
                              dir_);
  EXPECT_TRUE(wait_for_output("host: clipboard " + kClipboardText + "\n", std::chrono::seconds(10)))
      << service_->out() << xclip.err();
  xclip.terminate();
  xclip.wait(std::chrono::seconds(5));

  // A file up to the host through the file browser, and back into another local folder.
  fs::create_directories(dir_ / "up");
  fs::create_directories(dir_ / "down");
  std::string sent(kFileBytes, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 7919 + (i >> 8)) & 255);
  std::ofstream(dir_ / "up" / "demo-upload.bin", std::ios::binary) << sent;
  auto files = page(R"(
    const up = )" + json((dir_ / "up").string()).dump() + R"(, down = )" + json((dir_ / "down").string()).dump() + R"(;
    button('Files', toolbar()).click();
    const panes = await until('the file browser', () => {
      const found = document.querySelectorAll('[data-testid="file-browser"] [data-testid="file-pane"]');
      return found.length === 2 && found;
    }, 10000);
    const [local, host] = panes;
    const entry = (pane, name) => q(`[data-testid="pane-entry"][data-name="${name}"]`, pane);
    const entries = (pane) => pane.querySelectorAll('[data-testid="pane-entry"]').length;
    const go = (pane, path) => {
      const input = q('input[aria-label="Path"]', pane);
      fill(input, path);
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    };
    await until('the host folder', () => q('input[aria-label="Path"]', host).value !== '' && !q('.animate-spin', host), 10000);
    go(local, up);
    await until('the file to send', () => entry(local, 'demo-upload.bin'), 10000);
    const send = async (pane) => {
      await until('Send enabled', () => button('Send', pane)?.disabled === false, 5000);
      button('Send', pane).click();
    };
    entry(local, 'demo-upload.bin').click();
    await send(local);
    await until('the file on the host', () => entry(host, 'demo-upload.bin'), 20000);
    go(local, down);
    await until('the empty folder', () => entries(local) === 0 && q('input[aria-label="Path"]', local).value === down, 10000);
    entry(host, 'demo-upload.bin').click();
    await send(host);
    await until('the file back here', () => entry(local, 'demo-upload.bin'), 20000);
    q('[data-testid="file-browser"] button[aria-label="Close"]').click();
    // The dialog leaves the page on the next animation frame, which a loaded test display
    // can hold back for seconds.
    await until('the file browser closed', () => !q('[data-testid="file-browser"]'), 20000);)");
  ASSERT_TRUE(files) << files.error().chain() << "\n" << service_->out();
  const auto came_back = read_file(dir_ / "down" / "demo-upload.bin");
  EXPECT_EQ(came_back.size(), kFileBytes);
  EXPECT_EQ(sha256_hex(came_back), sha256_hex(sent));
  EXPECT_EQ(sha256_hex(read_file(host_folder_ / "demo-upload.bin")), sha256_hex(sent));

  // Native decode: the page takes it when the web view has no H.264 decoder. With
  // WebCodecs' H.264 gone, the session page opened again takes that road by itself: the
  // core decodes and its frame server sends JPEGs that the canvas paints.
  auto native = page(R"(
    VideoDecoder.isConfigSupported = async () => ({ supported: false });
    q('a[href="/app/devices"]').click();
    await until('the devices page', () => location.pathname === '/app/devices' && !canvas(), 10000);
    q('a[href="/app/sessions"]').click();
    await until('the session page', () => location.pathname === '/app/sessions' && canvas(), 10000);
    q('button[aria-label="Connection details"]', toolbar()).click();
    const panel = await until('the native decoder', () => {
      const p = q('[data-testid="connection-panel"]');
      return p?.textContent.includes('(MJPEG)') && p;
    }, 10000);
    const moving = await until('the picture moving', async () => {
      look();
      await sleep(500);
      const seen = look();
      return seen.changed > 50 && seen;
    }, 15000);
    return { look: moving, decoder: panel.textContent };)");
  ASSERT_TRUE(native) << native.error().chain() << "\n" << service_->out();
  EXPECT_GT((*native)["look"]["changed"].get<int>(), 50) << *native;
  EXPECT_EQ((*native)["look"]["colours"], bars) << *native;
  EXPECT_LT((*native)["look"]["muddy"].get<int>(), 30) << *native;
  screenshot("session-native-decode.png");

  // Ending the session: one "disconnected", and the host sees the viewer go.
  auto ended = page(R"(
    q('button[data-tooltip="End session"]', toolbar()).click();
    await until('"disconnected"', () => window.__demo.lifecycle.includes('disconnected'), 10000);
    await sleep(500);
    return window.__demo;)");
  ASSERT_TRUE(ended) << ended.error().chain() << "\n" << service_->out();
  const auto& lifecycle = (*ended)["lifecycle"];
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), json("disconnected")), 1) << lifecycle;
  // The tone arrived as Opus packets, 50 a second.
  EXPECT_GE((*ended)["audio"].get<int>(), 25) << *ended;
  for (const auto* line : {"host: keyframe requested", "host: viewer left"}) {
    EXPECT_TRUE(wait_for_output(line, std::chrono::seconds(5))) << line << "\n" << service_->out();
  }
}

// ---- Keyboard capture: the desktop's shortcuts go to the host while it is on.

TEST_F(DemoWindow, CapturedKeyboardHoldsTheDesktopsShortcutsForTheHost) {
  ASSERT_NO_FATAL_FAILURE(open_signed_in());
  auto connected = page(demo::testing::connect_script(15000, 10000, 20000) + R"(
    await until('the session connected', () => button('Files', toolbar())?.disabled === false, 20000);
    const centre = (el) => {
      const r = el.getBoundingClientRect();
      return { x: (r.left + r.width / 2) * window.devicePixelRatio, y: (r.top + r.height / 2) * window.devicePixelRatio };
    };
    return { key: centre(q('button[aria-label="Capture keyboard"]', toolbar())), canvas: centre(canvas()) };)");
  ASSERT_TRUE(connected) << connected.error().chain() << "\n" << service_->out();

  testing::X11Display x11;
  ASSERT_TRUE(x11.ok());
  const auto window = x11.find(::getpid(), demo_.title);
  ASSERT_TRUE(window);
  const auto [page_x, page_y] = ShellPeer::page_origin_on_screen(*demo_.window);
  // Real clicks, so that the page acts on a user's gesture as it would for a user.
  const auto click = [&](const json& at) {
    x11.click_at(page_x + static_cast<int>(std::lround(at["x"].get<double>())),
                 page_y + static_cast<int>(std::lround(at["y"].get<double>())));
  };
  const auto capture_shows = [&](const std::string& label) {
    return page(R"(await until()" + json(label).dump() + R"(, () => q('button[aria-label=)" + json(label).dump() +
                R"(]', toolbar()), 10000);
      return { banner: document.body.innerText.includes('all shortcuts go to the host'),
               pageFullscreen: document.fullscreenElement !== null };)");
  };
  keyboard_capture::testing::XTestTypist typist;
  ASSERT_TRUE(typist.ok());
  const auto alt_tab = [&] {
    typist.press(proto::Key::AltLeft);
    typist.tap(proto::Key::Tab);
    typist.release(proto::Key::AltLeft);
  };
  const std::uint8_t tab = keyboard_capture::x11_keycode_for_key(proto::Key::Tab).value();
  constexpr std::uint16_t kAltMask = 1 << 3;  // Mod1, where the X keymap puts Alt
  constexpr int kBadAccess = 10;

  // On: Alt+Tab is held for the host, so a window manager cannot take it, and pressing it
  // sends it to the host.
  click((*connected)["key"]);
  auto on = capture_shows("Keyboard captured — click to release");
  ASSERT_TRUE(on) << on.error().chain();
  EXPECT_EQ(*on, (json{{"banner", true}, {"pageFullscreen", false}}));
  screenshot("keyboard-captured.png");
  {
    demo::testing::DesktopShortcut desktop(tab, kAltMask);
    ASSERT_TRUE(desktop.connected());
    EXPECT_EQ(desktop.refused_with(), kBadAccess) << "another client took Alt+Tab while the keyboard was captured";
  }
  const auto on_from = service_->out().size();
  alt_tab();
  ASSERT_TRUE(wait_for_output("host: key AltLeft up\n", std::chrono::seconds(10))) << service_->out();
  std::size_t at = on_from;
  for (const char* line : {"host: key AltLeft down alt\n", "host: key Tab down alt\n", "host: key Tab up alt\n",
                           "host: key AltLeft up\n"}) {
    at = service_->out().find(line, at);
    EXPECT_NE(at, std::string::npos) << line << service_->out().substr(on_from);
  }

  // Off: the desktop takes Alt+Tab again, and it no longer reaches the host; the page
  // still sends what reaches the window, a letter typed after it.
  click((*connected)["key"]);
  auto off = capture_shows("Capture keyboard");
  ASSERT_TRUE(off) << off.error().chain();
  EXPECT_EQ((*off)["pageFullscreen"], false);
  demo::testing::DesktopShortcut desktop(tab, kAltMask);
  ASSERT_TRUE(desktop.connected());
  EXPECT_EQ(desktop.refused_with(), 0);
  const auto off_from = service_->out().size();
  alt_tab();
  EXPECT_TRUE(ShellPeer::run_until(*demo_.window, [&] { return desktop.presses() == 1; }, std::chrono::seconds(5)));
  click((*connected)["canvas"]);
  x11.type_text(*window, "x");
  ASSERT_TRUE(wait_for_output("host: typed x\n", std::chrono::seconds(10))) << service_->out();
  EXPECT_EQ(service_->out().find("host: key Tab", off_from), std::string::npos) << service_->out().substr(off_from);
}

// ---- The organisation console against the demo conductor's organisation.

class DemoWindowConsole : public DemoWindow {
 protected:
  // A console page reached as the user reaches it, through its sidebar link; it must come
  // to show `ready` (a page expression) and no error. Answers what `read` gives.
  Result<json> visit(const std::string& href, const std::string& what, const std::string& ready, const std::string& read) {
    return page(R"(
      const href = )" + json(href).dump() + R"(;
      const link = await until('the sidebar link to ' + href, () => q(`[data-testid="sidebar"] a[href="${href}"]`), 15000);
      link.click();
      await until(href, () => location.pathname === href, 10000);
      const error = () => q('[data-testid="console-error"]');
      const rows = () => [...document.querySelectorAll('[data-testid="console-row"]')]
        .map((r) => r.textContent.replace(/\s+/g, ' ').trim()).sort();
      const count = (what) => Number(q(`[data-testid="settings-${what}"] p`)?.textContent);
      await until()" + json(what).dump() + R"(, () => error() || ()" + ready + R"(), 15000);
      if (error()) throw new Error(href + ' shows an error: ' + error().textContent.trim());
      return )" + read + ";");
  }
};

TEST_F(DemoWindowConsole, ConsolePagesShowTheOrganisationsRecords) {
  ASSERT_NO_FATAL_FAILURE(open_signed_in());

  // The demo user, three colleagues and the demo host; the counts show 0 until they have loaded.
  auto settings = visit("/app/admin/settings", "the organisation and its counts",
                        "q('#settings-name')?.value && count('members') > 0 && count('devices') > 0",
                        R"({ name: q('#settings-name').value,
                 members: q('[data-testid="settings-members"] p').textContent.trim(),
                 devices: q('[data-testid="settings-devices"] p').textContent.trim(),
                 created: q('[data-testid="settings-created"]').textContent.trim() })");
  ASSERT_TRUE(settings) << settings.error().chain() << "\n" << service_->out();
  // When it was made shows as a date in the window's locale; a dash means the record lacked it.
  const auto created = settings->value("created", "");
  EXPECT_TRUE(created != "—" && created.find("20") != std::string::npos) << created;
  settings->erase("created");
  EXPECT_EQ(*settings, (json{{"name", "Demo organisation"}, {"members", "4"}, {"devices", "1"}}));
  screenshot("console-settings.png");

  auto policies = visit("/app/admin/policies", "both policies", "rows().length >= 2", "rows()");
  ASSERT_TRUE(policies) << policies.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*policies, (json::array({"Front desk kiosk", "Standard workstation Default"})));
  screenshot("console-policies.png");

  auto roles = visit("/app/admin/roles", "the roles", "rows().length >= 4", "rows()");
  ASSERT_TRUE(roles) << roles.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*roles, (json::array({"Administrator", "Helpdesk", "Member System", "Owner System"})));
  screenshot("console-roles.png");

  // The demo host with what it reports: online, its version, software encoding, a quiet updater.
  auto devices = visit("/app/admin/devices", "the demo host and its details",
                       "rows().length >= 1 && q('[data-testid=\"console-header\"] h2')?.textContent.trim() === 'Demo host'",
                       R"({ rows: rows(),
                 dot: q('[data-testid="console-row"] [data-state]').dataset.state,
                 id: q('[data-testid="device-public-id"]').textContent.trim(),
                 rollups: document.querySelectorAll('[data-testid$="-rollup"]').length })");
  ASSERT_TRUE(devices) << devices.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*devices, (json{{"rows", json::array({"Demo host vdemo"})}, {"dot", "online"}, {"id", "123456789"}, {"rollups", 0}}));
  auto status = page(R"(
    [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === 'Status').click();
    await until('the status rows', () => document.querySelectorAll('[data-testid="status-row"]').length === 4, 5000);
    return Object.fromEntries([...document.querySelectorAll('[data-testid="status-row"]')]
      .map((r) => [r.dataset.row, q('[data-state]', r).dataset.state]));)");
  ASSERT_TRUE(status) << status.error().chain();
  // Software encoding is no fault, but not the hardware path either.
  EXPECT_EQ(*status, (json{{"host", "online"}, {"relay", "online"}, {"updater", "online"}, {"encoder", "offline"}}));
  screenshot("console-devices.png");

  // Members: Alice reaches the demo host directly and through Support team, holds Helpdesk
  // through that group, and has signed in.
  auto members = visit("/app/admin/users", "the four members", "rows().length >= 4",
                       "[...document.querySelectorAll('[data-testid=\"console-row\"]')].map((r) => r.lastElementChild.textContent.trim())");
  ASSERT_TRUE(members) << members.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*members, (json::array({"Demo Administrator", "Alice Novak", "Ben Dvorak", "clara@kestrova.test"})));
  auto alice = page(R"(
    const text = (el) => el.textContent.replace(/\s+/g, ' ').trim();
    const tab = (name) => [...document.querySelectorAll('[role="tab"]')].find((t) => text(t) === name).click();
    [...document.querySelectorAll('[data-testid="console-row"]')].find((r) => text(r).endsWith('Alice Novak')).click();
    await until('Alice selected', () => q('[data-testid="console-header"] h2')?.textContent.trim() === 'Alice Novak', 5000);
    tab('Permissions');
    await until('her roles and effective permissions', () => q('[data-testid="member-role"]') && q('[data-testid="permission"]'), 10000);
    const roles = [...document.querySelectorAll('[data-testid="member-role"]')].map(text);
    const ticked = [...document.querySelectorAll('[data-testid="permission"]')]
      .filter((p) => q('[data-state]', p).dataset.state === 'checked').map((p) => p.dataset.name);
    tab('Security');
    await until('her sign-ins', () => q('[data-testid="member-sign-in"]'), 10000);
    const signIns = [...document.querySelectorAll('[data-testid="member-sign-in"]')].map((r) => text(r.firstElementChild));
    tab('Devices');
    const row = await until('her device', () => q('[data-testid="member-device"]'), 10000);
    return { roles, ticked, signIns, devices: document.querySelectorAll('[data-testid="member-device"]').length,
             badges: [...row.querySelectorAll('span')].filter((s) => s.className.includes('uppercase')).map(text),
             revoke: row.querySelectorAll('button').length };)");
  ASSERT_TRUE(alice) << alice.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*alice, (json{{"roles", json::array({"Helpdesk via group Support team"})},
                          {"ticked", json::array({"devices.rename", "sessions.connect", "sessions.connect_ad_hoc"})},
                          {"signIns", json::array({"Signed in"})},
                          {"devices", 1},
                          {"badges", json::array({"Direct", "via Support team"})},
                          {"revoke", 1}}));
  screenshot("console-members.png");

  // User groups: both groups, Support team first with its two members.
  auto groups = visit("/app/admin/groups", "the groups and Support team's details",
                      "rows().length >= 2 && q('#group-name')?.value === 'Support team'", "rows()");
  ASSERT_TRUE(groups) << groups.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*groups, (json::array({"Accounting", "Support team"})));
  auto support = page(R"(
    [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === 'Members').click();
    await until('its members', () => document.querySelectorAll('[data-testid="group-member"]').length >= 2, 10000);
    return [...document.querySelectorAll('[data-testid="group-member"] .min-w-0 > div:first-child')].map((d) => d.textContent.trim());)");
  ASSERT_TRUE(support) << support.error().chain();
  EXPECT_EQ(*support, (json::array({"Alice Novak", "Ben Dvorak"})));
  screenshot("console-groups.png");

  // The audit log: the seeded sign-ins and this window's own, newest first.
  auto audit = visit("/app/admin/audit", "the sign-ins", "document.querySelectorAll('[data-testid=\"audit-row\"]').length >= 3",
                     R"([...document.querySelectorAll('[data-testid="audit-row"]')]
                          .map((r) => [...r.querySelectorAll('td')].slice(1, 3).map((c) => c.textContent.trim()).join(' ')))");
  ASSERT_TRUE(audit) << audit.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*audit, (json::array({"Login demo@kestrova.test", "Login alice@kestrova.test", "Login failed ben@kestrova.test"})));
  screenshot("console-audit.png");
}

TEST_F(DemoWindowConsole, DeploymentsShowTheSeededOneAndSaveItsInstaller) {
  ASSERT_NO_FATAL_FAILURE(open_signed_in());
  const fs::path chosen = dir_ / "installer.zip";
  json dialogs = json::array();
  ShellPeer::answer_dialogs(*demo_.window, [&](const std::string& op, const json& args) -> Result<json> {
    dialogs.push_back({{"op", op}, {"args", args}});
    return shell::answer(chosen.string());
  });
  auto shown = visit("/app/admin/deployments", "the seeded deployment", "rows().length >= 1 && q('#deployment-name')?.value",
                     "{ rows: rows(), name: q('#deployment-name').value }");
  ASSERT_TRUE(shown) << shown.error().chain() << "\n" << service_->out();
  EXPECT_EQ(*shown, (json{{"rows", json::array({"Main office Token"})}, {"name", "Main office"}}));
  auto clicked = page(R"(
    (await until('the download button', () => button('Download installer'), 10000)).click();)");
  ASSERT_TRUE(clicked) << clicked.error().chain();
  ASSERT_TRUE(ShellPeer::run_until(*demo_.window, [&] { return fs::exists(chosen) && fs::file_size(chosen) > 0; },
                                   std::chrono::seconds(15)))
      << dialogs << "\n" << service_->out();
  auto line = page(R"(
    await until('the download finished', () => button('Download installer')?.disabled === false, 10000);
    return q('[data-testid="deployment-installer-line"]').textContent.trim();)");
  ASSERT_TRUE(line) << line.error().chain();
  EXPECT_EQ(line->get<std::string>().find("failed"), std::string::npos) << *line;
  ASSERT_EQ(dialogs.size(), 1u) << dialogs;
  EXPECT_EQ(dialogs[0]["op"], "dialog.save");
  EXPECT_EQ(dialogs[0]["args"]["defaultPath"], "kestrova-host-windows-main-office.zip") << dialogs;
  screenshot("console-deployments.png");
  // The file opens as a ZIP archive holding what a new host binds itself with.
  const auto files = test_conductor::testing::read_zip(read_file(chosen));
  ASSERT_TRUE(files.contains("kestrova.config.json")) << chosen;
  const auto config = json::parse(files.at("kestrova.config.json"));
  EXPECT_EQ(config["rurevarav_url"], url_);
  EXPECT_TRUE(config["install_token"].get<std::string>().starts_with("kr-install-")) << config;
  EXPECT_NE(files.at("README.txt").find("Main office"), std::string::npos);
}
// ---- A download of several MiB while the demo host pushes back.

constexpr std::size_t kPressedFileBytes = 6 * 1024 * 1024;

class DemoWindowTransfer : public DemoWindow {
 protected:
  std::vector<std::string> service_options() const override { return {"--hold-file-pressure"}; }

  // Signed in and connected to "Demo host"; the session page is showing.
  void open_session() {
    ASSERT_NO_FATAL_FAILURE(open_signed_in());
    auto connected = page(demo::testing::connect_script(15000, 10000, 20000) + R"(
      await until('the session connected', () => button('Files', toolbar())?.disabled === false, 20000);)");
    ASSERT_TRUE(connected) << connected.error().chain() << "\n" << service_->out();
  }
};

TEST_F(DemoWindowTransfer, SeveralMegabytesComeDownWholeWhileTheHostPushesBack) {
  // The host reports full pressure for the whole download, so the viewer grants only a
  // tenth of its pace; the download must still finish, byte for byte.
  std::string sent(kPressedFileBytes, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : sent) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(host_folder_ / "pressed.bin", std::ios::binary) << sent;
  fs::create_directories(dir_ / "pressed");
  ASSERT_NO_FATAL_FAILURE(open_session());

  auto files = page(R"(
    const down = )" + json((dir_ / "pressed").string()).dump() + R"(;
    button('Files', toolbar()).click();
    const [local, host] = await until('the file browser', () => {
      const found = document.querySelectorAll('[data-testid="file-browser"] [data-testid="file-pane"]');
      return found.length === 2 && found;
    }, 10000);
    const entry = (pane, name) => q(`[data-testid="pane-entry"][data-name="${name}"]`, pane);
    await until('the host folder', () => q('input[aria-label="Path"]', host).value !== '' && !q('.animate-spin', host), 20000);
    const path = q('input[aria-label="Path"]', local);
    fill(path, down);
    path.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const entries = (pane) => pane.querySelectorAll('[data-testid="pane-entry"]').length;
    await until('the empty folder', () => path.value === down && entries(local) === 0, 10000);
    (await until('the file on the host', () => entry(host, 'pressed.bin'), 10000)).click();
    await until('Send enabled', () => button('Send', host)?.disabled === false, 5000);
    button('Send', host).click();
    await until('the file here', () => entry(local, 'pressed.bin'), 100000);)", std::chrono::seconds(110));
  ASSERT_TRUE(files) << files.error().chain() << "\n" << service_->out();
  EXPECT_TRUE(wait_for_output("host: pressure 255", std::chrono::seconds(1))) << service_->out();
  const auto came = read_file(dir_ / "pressed" / "pressed.bin");
  EXPECT_EQ(came.size(), kPressedFileBytes);
  EXPECT_EQ(sha256_hex(came), sha256_hex(sent));
}

}  // namespace
}  // namespace kestrova::app
