// The cost of one page call that carries file bytes, from the bridge's text to the bytes
// the command queues: an upload chunk as a byte list and as base64, and the download
// side's fs.write; beside them, for reference, the list read as a JSON value per byte.
// The first part (parse_invoke_message) is what the main thread pays.
//
//   build/bench/bench_upload_chunk_args

#include "kestrova/commands/command_args.hpp"
#include "kestrova/proto/base64.hpp"
#include "kestrova/shell/bridge_protocol.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using kestrova::commands::CommandArgs;
using nlohmann::json;

std::vector<std::uint8_t> chunk(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  return bytes;
}

std::string upload_message(std::size_t n, bool base64) {
  json args = {{"sessionId", "3f9c2a71-session"}, {"transferId", 1}, {"offset", 0}};
  if (base64) args["bytes_b64"] = kestrova::proto::base64_bytes::encode(chunk(n));
  else {
    const auto bytes = chunk(n);
    args["bytes"] = json::array_t(bytes.begin(), bytes.end());  // a vector of bytes would be JSON binary
  }
  return json{{"cmd", "multi_file_upload_chunk"}, {"args", args}}.dump();
}

void run_upload(benchmark::State& state, bool base64) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = upload_message(n, base64);
  for (auto _ : state) {
    auto message = kestrova::shell::parse_invoke_message(text);
    auto bytes = CommandArgs(message->command, message->args).bytes_in_one_form("bytes", "bytes_b64");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_UploadChunk_List(benchmark::State& s) { run_upload(s, false); }
void BM_UploadChunk_Base64(benchmark::State& s) { run_upload(s, true); }

// Main thread only: the bridge's reading of the message.
void BM_UploadChunk_ListMessageOnly(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = upload_message(n, false);
  for (auto _ : state) benchmark::DoNotOptimize(kestrova::shell::parse_invoke_message(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Reference: the same list as a JSON value per byte.
void BM_UploadChunk_ListAsValuePerByte(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = upload_message(n, false);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// A download chunk on its way to the disk: the page's fs.write, read by the bridge.
void BM_FsWriteMessage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text =
      json{{"cmd", "fs.write"}, {"args", {{"rid", 1}, {"data_b64", kestrova::proto::base64_bytes::encode(chunk(n))}}}}
          .dump();
  for (auto _ : state) benchmark::DoNotOptimize(kestrova::shell::parse_invoke_message(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_UploadChunk_List)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadChunk_ListMessageOnly)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadChunk_ListAsValuePerByte)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadChunk_Base64)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FsWriteMessage)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
