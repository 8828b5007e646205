// bench_demo_window: the demo host's H.264 painted in the real window, at 1280x720 and
// 1920x1080, first by WebCodecs and then from the native decoder's JPEGs: time from the
// host's encoding to the painted picture (WebCodecs: the pts is the wall clock at
// encoding), and pictures painted per second. Run under scripts/with-test-session.

#include "child_process.hpp"
#include "kestrova/app/command_wiring.hpp"
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/shell/testing/test_page_assets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace kestrova;
using nlohmann::json;
using shell::testing::ShellPeer;

namespace {

std::string conductor_url(app::testing::ChildProcess& service) {
  for (int i = 0; i < 200; ++i) {
    const auto out = service.out();
    if (out.find("sign in as") != std::string::npos) {
      const auto at = out.find("conductor ") + 10;
      return out.substr(at, out.find('\n', at) - at);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

const char* kMeasure = R"(
  const ipc = window.__KESTROVA_IPC__;
  const credentials = { email: 'demo@kestrova.test', password: 'demo-password' };
  const login = await (await fetch(url + '/auth/login', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(credentials) })).json();
  const auth = { authorization: 'Bearer ' + login.token };
  const orgs = await (await fetch(url + '/api/v1/orgs', { headers: auth })).json();
  const devices = await (await fetch(url + '/api/v1/orgs/' + orgs[0].id + '/devices', { headers: auth })).json();
  await ipc.invoke('set_rurevarav_url', { url });
  await ipc.invoke('login', credentials);
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const now_us = () => (performance.timeOrigin + performance.now()) * 1000;
  const latencies = [];
  let painted = 0;
  let decoder = null;
  for (const codec of ['avc1.640028', 'avc1.4D4028', 'avc1.42E01E']) {
    const config = { codec, optimizeForLatency: true };
    if (!(await VideoDecoder.isConfigSupported(config)).supported) continue;
    decoder = new VideoDecoder({ output: (f) => { ctx.drawImage(f, 0, 0); latencies.push(now_us() - f.timestamp); f.close(); painted += 1; }, error: () => {} });
    decoder.configure(config);
    break;
  }
  let started = false, webcodecs = true;
  const onVideo = new ipc.Channel((m) => {
    if (!webcodecs || !decoder || (!started && !m.keyframe)) return;
    started = true;
    decoder.decode(new EncodedVideoChunk({ type: m.keyframe ? 'key' : 'delta', timestamp: m.pts_us, data: Uint8Array.from(atob(m.data_b64), (c) => c.charCodeAt(0)) }));
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  await ipc.invoke('multi_open', { sessionId: 'bench', args: { mode: 'ticket', org_id: orgs[0].id, device_id: devices[0].id }, onVideo });
  const end = Date.now() + 5000;
  while (painted < 5 && Date.now() < end) await sleep(20);
  latencies.length = 0; painted = 0;
  await sleep(seconds * 1000);
  const wc = { painted_fps: painted / seconds, latencies: latencies.slice() };
  webcodecs = false;

  const info = await ipc.invoke('native_ws_info');
  let jpegs = 0;
  const ws = new WebSocket(`ws://127.0.0.1:${info.port}/?session=bench&token=${encodeURIComponent(info.token)}`);
  ws.binaryType = 'arraybuffer';
  ws.onmessage = async (e) => {
    if (!(e.data instanceof ArrayBuffer) || e.data.byteLength <= 4) return;
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(e.data, 4)], { type: 'image/jpeg' }));
    ctx.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    jpegs += 1;
  };
  while (ws.readyState !== WebSocket.OPEN && Date.now() < end + 5000) await sleep(20);
  await ipc.invoke('set_native_decode', { sessionId: 'bench', enabled: true });
  await ipc.invoke('multi_host_control', { sessionId: 'bench', cmd: { kind: 'force_keyframe' } });
  const end2 = Date.now() + 5000;
  while (jpegs < 5 && Date.now() < end2) await sleep(20);
  jpegs = 0;
  await sleep(seconds * 1000);
  const jpeg = { painted_fps: jpegs / seconds };
  ws.close();
  await ipc.invoke('multi_close', { sessionId: 'bench' });
  await ipc.invoke('logout');
  return { wc, jpeg };
)";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kr-bench-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;

  commands::AsyncRuntime runtime(2);
  shell::ShellConfig config;
  config.window.title = "Demo benchmark";
  config.window.width = 1920;
  config.window.height = 1080;
  config.assets = shell::testing::test_page_assets();
  auto created = shell::Shell::create(std::move(config));
  if (!created) return 1;
  auto& window = **created;
  shell::CommandRegistry registry;
  std::shared_ptr<const commands::AppServices> services;
  window.on_command([&](shell::InvokeRequest& r) { return registry.dispatch(r); });
  window.on_setup([&](shell::Shell& s) {
    services = app::install_commands(
        s, registry,
        {.env = state::StateEnv{.config_dir = [dir] { return Result<fs::path>(boost::system::in_place_value, dir); },
                                .secrets = std::make_shared<platform::testing::FakeSecretStore>()},
         .runtime = runtime.executor()});
  });
  if (!ShellPeer::start(window) || !ShellPeer::wait_for_page(window)) return 1;

  fmt::print("{:>10} {:>9} {:>12} {:>12} {:>14}\n", "picture", "path", "p50 ms", "p99 ms", "painted fps");
  for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    app::testing::ChildProcess service({KR_DEMO_SERVICE, "--width", std::to_string(w), "--height", std::to_string(h),
                                        "--wall-clock-pts"},
                                       {}, dir);
    const auto url = conductor_url(service);
    if (url.empty()) return 1;
    const std::string body = fmt::format("const url = {}; const width = {}; const height = {}; const seconds = 5;",
                                         json(url).dump(), w, h) + kMeasure;
    window.set_connect_urls(app::page_connect_urls(url));
    auto got = ShellPeer::evaluate(window, body, std::chrono::seconds(60));
    if (!got) {
      fmt::print(stderr, "{}\n", got.error().chain());
      return 1;
    }
    std::vector<double> ms;
    for (const auto& us : (*got)["wc"]["latencies"]) ms.push_back(us.get<double>() / 1000.0);
    const auto size = fmt::format("{}x{}", w, h);
    fmt::print("{:>10} {:>9} {:>12.1f} {:>12.1f} {:>14.1f}\n", size, "WebCodecs", percentile(ms, 0.5),
               percentile(ms, 0.99), (*got)["wc"]["painted_fps"].get<double>());
    fmt::print("{:>10} {:>9} {:>12} {:>12} {:>14.1f}\n", size, "JPEG", "-", "-",
               (*got)["jpeg"]["painted_fps"].get<double>());
    service.terminate();
    service.wait(std::chrono::seconds(5));
  }
  fs::remove_all(dir);
  return 0;
}
