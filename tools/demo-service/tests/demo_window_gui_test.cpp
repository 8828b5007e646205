// The demo service against the real window: the window's page calls the conductor
// double (CORS included) and the real core's commands, and the core reaches the demo
// host through the relay; what the host receives is read from the service's output.

#include "child_process.hpp"
#include "kestrova/app/command_wiring.hpp"
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/commands/command_table.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/proto/base64.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::testing::ShellPeer;

std::string sha256_hex(const proto::Bytes& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  std::string hex;
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Waits (bounded) until the service's output holds `text`.
bool wait_for_output(testing::ChildProcess& service, const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (service.out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(DemoWindow, SignInConnectToTheDemoHostAndEnd) {
  std::string tmpl = (fs::path(::testing::TempDir()) / "kr-demo-window-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  ::unsetenv("KR_RUREVARAV_URL");

  testing::ChildProcess service({KR_DEMO_SERVICE}, {}, dir);
  ASSERT_TRUE(wait_for_output(service, "sign in as", std::chrono::seconds(10))) << service.out() << service.err();
  const auto out = service.out();
  const auto at = out.find("conductor ") + 10;
  const std::string url = out.substr(at, out.find('\n', at) - at);

  commands::AsyncRuntime runtime(2);
  shell::ShellConfig config;
  config.window.title = "Demo window";
  config.assets = shell::testing::test_page_assets();
  config.connect_urls = page_connect_urls(url);
  auto created = shell::Shell::create(std::move(config));
  ASSERT_TRUE(created) << created.error().chain();
  auto& app = **created;
  shell::CommandRegistry registry;
  std::shared_ptr<const commands::AppServices> services;
  app.on_command([&](shell::InvokeRequest& r) { return registry.dispatch(r); });
  app.on_setup([&](shell::Shell& s) {
    services = install_commands(
        s, registry,
        {.env = state::StateEnv{.config_dir = [dir] { return Result<fs::path>(boost::system::in_place_value, dir); },
                                .secrets = std::make_shared<platform::testing::FakeSecretStore>()},
         .runtime = runtime.executor()});
  });
  ASSERT_TRUE(ShellPeer::start(app));
  ASSERT_TRUE(ShellPeer::wait_for_page(app));

  // The page's own road to the conductor, then the core's sign-in and a session to the
  // device the page found.
  const std::string body = R"(
    const url = )" + json(url).dump() + R"(;
    const ipc = window.__KESTROVA_IPC__;
    const call = async (method, path, token, body) => {
      const headers = { 'content-type': 'application/json' };
      if (token) headers.authorization = 'Bearer ' + token;
      const r = await fetch(url + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
      if (!r.ok) throw new Error(method + ' ' + path + ': ' + r.status);
      return r.json();
    };
    const credentials = { email: 'demo@kestrova.test', password: 'demo-password' };
    const signedIn = await call('POST', '/auth/login', null, credentials);
    const orgs = await call('GET', '/api/v1/orgs', signedIn.token);
    const permissions = await call('GET', '/api/v1/orgs/' + orgs[0].id + '/me/permissions', signedIn.token);
    const devices = await call('GET', '/api/v1/orgs/' + orgs[0].id + '/devices', signedIn.token);
    const pick = await call('GET', '/api/v1/relays/pick');
    const device = devices.find((d) => d.display_name === 'Demo host');

    await ipc.invoke('set_rurevarav_url', { url });
    await ipc.invoke('login', credentials);
    const lifecycle = [];
    await ipc.listen('multi-session-lifecycle', (e) => lifecycle.push(e.status));
    const audio = { packets: 0 };
    await ipc.listen('multi-audio-event', (e) => { if (e.session_id === 'demo-1' && e.data_b64.length > 0) audio.packets += 1; });
    // The picture painted as the session page does it: WebCodecs onto a canvas.
    const canvas = document.createElement('canvas');
    canvas.width = 1280;
    canvas.height = 720;
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const painted = { frames: 0, error: null };
    let decoder = null;
    let decoderCodec = null;
    if (typeof VideoDecoder !== 'undefined') {
      for (const codec of ['avc1.42E01E', 'avc1.4D401F', 'avc1.640028']) {
        const config = { codec, optimizeForLatency: true };
        if (!(await VideoDecoder.isConfigSupported(config)).supported) continue;
        decoder = new VideoDecoder({
          output: (frame) => { ctx.drawImage(frame, 0, 0, 1280, 720); frame.close(); painted.frames += 1; },
          error: (e) => { painted.error = String(e); },
        });
        decoder.configure(config);
        decoderCodec = codec;
        break;
      }
    }
    const video = { frames: 0, keyframes: 0, bytes: 0 };
    let started = false;
    const onVideo = new ipc.Channel((m) => {
      video.frames += 1;
      if (m.keyframe) video.keyframes += 1;
      video.bytes += m.data_b64.length;
      if (!decoder || decoder.state !== 'configured' || (!started && !m.keyframe)) return;
      started = true;
      const data = Uint8Array.from(atob(m.data_b64), (c) => c.charCodeAt(0));
      decoder.decode(new EncodedVideoChunk({ type: m.keyframe ? 'key' : 'delta', timestamp: m.pts_us, data }));
    });
    // Samples of the canvas: how many differ between two looks, and the bars' colours.
    const look = () => ctx.getImageData(0, 0, 1280, 720).data;
    const differing = (a, b) => { let n = 0; for (let i = 0; i < a.length; i += 4 * 97) if (a[i] !== b[i] || a[i + 1] !== b[i + 1]) n += 1; return n; };
    const colours = (d) => {
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4 * 89) {
        const [r, g, b] = [d[i], d[i + 1], d[i + 2]];
        if (r > 160 && g > 160 && b < 90) seen.add('yellow');
        if (r < 90 && g > 160 && b > 160) seen.add('cyan');
        if (r > 160 && g < 90 && b > 160) seen.add('magenta');
        if (r < 90 && g < 90 && b > 160) seen.add('blue');
      }
      return [...seen].sort();
    };
    await ipc.invoke('multi_open', { sessionId: 'demo-1', targetDeviceId: device.id, targetLabel: device.display_name,
                                     args: { mode: 'ticket', org_id: orgs[0].id, device_id: device.id }, onVideo });
    const until = async (pred, ms) => {
      const end = Date.now() + ms;
      while (!pred() && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      return pred();
    };
    await until(() => video.frames >= 30, 15000);
    const framesSeen = video.frames;
    await until(() => painted.frames >= 10, 5000);
    const first = look();
    await new Promise((r) => setTimeout(r, 400));
    const second = look();
    const webcodecs = { codec: decoderCodec, painted: painted.frames, error: painted.error,
                        differing: differing(first, second), colours: colours(second),
                        png: painted.frames > 0 ? canvas.toDataURL('image/png') : null };
    const send = (event) => ipc.invoke('multi_send_input', { sessionId: 'demo-1', event });
    await send({ kind: 'MouseButton', button: 'left', pressed: true, x: 0.25, y: 0.5 });
    await send({ kind: 'MouseButton', button: 'left', pressed: false, x: 0.25, y: 0.5 });
    for (const ch of 'demo') await send({ kind: 'TypeChar', text: ch });
    await send({ kind: 'ClipboardText', text: 'from the viewer' });
    await ipc.invoke('multi_host_control', { sessionId: 'demo-1', cmd: { kind: 'force_keyframe' } });
    await until(() => video.keyframes >= 2, 5000);

    // A file up to the host's folder and back.
    const fileResults = {};
    const acks = [];
    const chunks = [];
    await ipc.listen('multi-file-op-event', (e) => { fileResults[e.resp.request_id] = e.resp.result; });
    await ipc.listen('multi-file-transfer-ack-event', (e) => acks.push(e.written_through));
    await ipc.listen('multi-file-transfer-chunk-event', (e) => chunks.push(e));
    const fileOp = (request_id, op) => ipc.invoke('multi_file_op', { sessionId: 'demo-1', req: { request_id, op } });
    const payload = Array.from({ length: 300000 }, (_, i) => (i * 7919 + (i >> 8)) & 255);
    await fileOp(1, { kind: 'GetHomeDir' });
    await until(() => fileResults[1], 5000);
    const dest = fileResults[1]?.path + '/demo-upload.bin';
    await fileOp(2, { kind: 'StartUpload', transfer_id: 7, dest_path: dest, total_size: payload.length, mtime_unix_seconds: 0 });
    await until(() => fileResults[2], 5000);
    for (let offset = 0; offset < payload.length; offset += 60000) {
      await ipc.invoke('multi_file_upload_chunk', { sessionId: 'demo-1', transferId: 7, offset, bytes: payload.slice(offset, offset + 60000) });
    }
    await until(() => acks.includes(payload.length), 10000);
    await fileOp(3, { kind: 'FinalizeUpload', transfer_id: 7 });
    await until(() => fileResults[3], 5000);
    await fileOp(4, { kind: 'StartDownload', transfer_id: 8, src_path: dest });
    await until(() => fileResults[4], 5000);
    await ipc.invoke('multi_file_download_credit', { sessionId: 'demo-1', transferId: 8, bytes: 1 << 20 });
    await until(() => chunks.some((c) => c.eof), 10000);
    const files = { home: fileResults[1], started: fileResults[2], finalized: fileResults[3], download: fileResults[4],
                    payload_length: payload.length,
                    downloaded_b64: chunks.filter((c) => c.transfer_id === 8).sort((a, b) => a.offset - b.offset).map((c) => c.bytes_b64) };

    // Native decode: the core decodes and the frame server sends JPEGs, painted likewise.
    const info = await ipc.invoke('native_ws_info');
    const jpegs = { count: 0, painted: 0, width: 0, height: 0 };
    const ws = new WebSocket(`ws://127.0.0.1:${info.port}/?session=demo-1&token=${encodeURIComponent(info.token)}`);
    ws.binaryType = 'arraybuffer';
    ws.onmessage = async (e) => {
      if (!(e.data instanceof ArrayBuffer) || e.data.byteLength <= 4) return;
      jpegs.count += 1;
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(e.data, 4)], { type: 'image/jpeg' }));
      ctx.drawImage(bitmap, 0, 0, 1280, 720);
      jpegs.width = bitmap.width;
      jpegs.height = bitmap.height;
      bitmap.close();
      jpegs.painted += 1;
    };
    await until(() => ws.readyState === WebSocket.OPEN, 5000);
    await ipc.invoke('set_native_decode', { sessionId: 'demo-1', enabled: true });
    await ipc.invoke('multi_host_control', { sessionId: 'demo-1', cmd: { kind: 'force_keyframe' } });
    await until(() => jpegs.painted >= 5, 8000);
    const nativeLook = look();
    jpegs.colours = colours(nativeLook);
    jpegs.png = jpegs.painted > 0 ? canvas.toDataURL('image/png') : null;
    ws.close();
    await ipc.invoke('multi_close', { sessionId: 'demo-1' });
    await until(() => lifecycle.includes('disconnected'), 5000);
    await new Promise((r) => setTimeout(r, 300));
    return { device: device?.display_name, online: device?.is_online, permissions: permissions.permissions,
             pick: pick.relay_addr, framesSeen, video, lifecycle, webcodecs, jpegs, files, audio };)";
  auto got = ShellPeer::evaluate(app, body, std::chrono::seconds(45));
  ASSERT_TRUE(got) << got.error().chain() << "\n" << service.out();
  const auto& r = *got;
  EXPECT_EQ(r["device"], "Demo host");
  EXPECT_EQ(r["online"], true);
  EXPECT_EQ(r["permissions"], json::array({"org.manage"}));
  EXPECT_EQ(r["pick"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  // Real H.264 at 30 frames a second: a keyframe first, another one on request.
  EXPECT_GE(r["framesSeen"].get<int>(), 30) << r;
  EXPECT_GE(r["video"]["keyframes"].get<int>(), 2) << r;
  EXPECT_GT(r["video"]["bytes"].get<int>(), 10000) << r;
  // The picture moves and carries the bars' colours, painted by WebCodecs and then by
  // the native decoder's JPEGs.
  auto save = [](const json& data_url, const std::string& name) {
    if (!data_url.is_string()) return;
    const auto text = data_url.get<std::string>();
    auto png = proto::base64_bytes::decode(std::string_view(text).substr(text.find(',') + 1));
    if (!png) return;
    fs::create_directories(KR_DEMO_SCREENSHOTS);
    std::ofstream(fs::path(KR_DEMO_SCREENSHOTS) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  };
  save(r["webcodecs"]["png"], "session-webcodecs.png");
  save(r["jpegs"]["png"], "session-native-decode.png");
  const json bars = json::array({"blue", "cyan", "magenta", "yellow"});
  EXPECT_GE(r["webcodecs"]["painted"].get<int>(), 10) << r["webcodecs"]["codec"] << r["webcodecs"]["error"];
  EXPECT_GT(r["webcodecs"]["differing"].get<int>(), 50);
  EXPECT_EQ(r["webcodecs"]["colours"], bars);
  EXPECT_GE(r["jpegs"]["painted"].get<int>(), 5);
  EXPECT_EQ(r["jpegs"]["colours"], bars);
  // The file came back as it went: the same SHA-256 as the bytes the page sent.
  const auto& files = r["files"];
  ASSERT_EQ(files["download"]["kind"], "DownloadStarted") << files["download"];
  proto::Bytes downloaded;
  for (const auto& part : files["downloaded_b64"]) {
    auto bytes = proto::base64_bytes::decode(part.get<std::string>());
    ASSERT_TRUE(bytes);
    downloaded.insert(downloaded.end(), bytes->begin(), bytes->end());
  }
  proto::Bytes sent(files["payload_length"].get<std::size_t>());
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>((i * 7919 + (i >> 8)) & 255);
  EXPECT_EQ(sha256_hex(downloaded), sha256_hex(sent)) << files["started"] << files["finalized"];
  EXPECT_EQ(fs::file_size(fs::path(files["home"]["path"].get<std::string>()) / "demo-upload.bin"), sent.size());
  // The tone arrives as Opus packets, 50 a second.
  EXPECT_GE(r["audio"]["packets"].get<int>(), 25) << r["audio"];
  // Ending sends one "disconnected".
  const auto& lifecycle = r["lifecycle"];
  EXPECT_EQ(std::count(lifecycle.begin(), lifecycle.end(), json("disconnected")), 1) << lifecycle;
  // The host received the click, the typed word, the clipboard text and the request.
  for (const auto* line : {"host: click 0.250 0.500", "host: typed d", "host: typed o", "host: clipboard from the viewer",
                           "host: keyframe requested", "host: viewer left"}) {
    EXPECT_TRUE(wait_for_output(service, line, std::chrono::seconds(5))) << line << "\n" << service.out();
  }
  service.terminate();
  service.wait(std::chrono::seconds(5));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrova::app
