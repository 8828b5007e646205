// Encrypted frames through an in-memory stream against the bare cipher.
//
//   build/bench/bench_e2e --benchmark_filter=/65536
//
// BM_E2eSealFrameOpen/<size>: EncryptedSender::send and EncryptedReceiver::recv of one
// payload through a memory pipe (seal, frame, copy, open). BM_RawAesGcmSealOpen/<size>:
// EVP AES-256-GCM seal and open of the same payload into ready buffers. The counter
// allocs_per_frame counts heap allocations (operator new and OpenSSL's) of the send and
// receive paths together.

#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/encrypted_sender.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include "allocation_counter.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <malloc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace {
namespace asio = boost::asio;
using kestrova::e2e_crypto::AeadKey;

// Like a small socket buffer: the writer runs this far ahead, larger frames pass from
// writer to reader with a single copy.
constexpr std::size_t PIPE_BUFFER = 16 << 10;

const std::vector<std::int64_t> SIZES = {64, 1 << 10, 64 << 10, 1 << 20, 16 << 20};

AeadKey bench_key() {
  std::array<std::uint8_t, 32> raw;
  raw.fill(0x42);
  return AeadKey::from_raw(raw).value();
}

void BM_E2eSealFrameOpen(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> payload(size, 0x5c);
  asio::io_context io;
  auto pipe = kestrova::transport::testing::make_memory_pipe(io.get_executor(), PIPE_BUFFER);
  AeadKey send_key = bench_key(), recv_key = bench_key();
  bool done = false;
  std::uint64_t allocs = 0;

  // The sender runs ahead as far as the pipe lets it; the receiver drives the loop.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    kestrova::transport::EncryptedSender sender(send_key, *pipe.send);
    while (!done) {
      if (!co_await sender.send(payload)) co_return;
    }
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    kestrova::transport::EncryptedReceiver receiver(recv_key, *pipe.recv);
    // One frame first so the allocator and the pipe are warm.
    if (!co_await receiver.recv(size)) co_return;
    const auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
      auto plain = co_await receiver.recv(size);
      if (!plain || plain->size() != size) {
        state.SkipWithError("receive failed");
        break;
      }
      benchmark::DoNotOptimize(plain->data());
    }
    allocs = kestrova::bench::allocation_count() - before;
    done = true;
    pipe.recv->stop(0);
  }, asio::detached);
  io.run();

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

void BM_RawAesGcmSealOpen(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> plain(size, 0x5c);
  std::vector<std::uint8_t> sealed(size), opened(size);
  std::uint8_t key[32], iv[12] = {}, tag[16], tail[16];
  std::fill(std::begin(key), std::end(key), 0x42);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc(EVP_CIPHER_CTX_new()), dec(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(enc.get(), EVP_aes_256_gcm(), nullptr, key, nullptr);
  EVP_DecryptInit_ex(dec.get(), EVP_aes_256_gcm(), nullptr, key, nullptr);
  const int n = static_cast<int>(size);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    ++counter;
    int len = 0;
    bool ok = EVP_EncryptInit_ex(enc.get(), nullptr, nullptr, nullptr, iv) == 1 &&
              EVP_EncryptUpdate(enc.get(), sealed.data(), &len, plain.data(), n) == 1 &&
              EVP_EncryptFinal_ex(enc.get(), tail, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(enc.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1 &&
              EVP_DecryptInit_ex(dec.get(), nullptr, nullptr, nullptr, iv) == 1 &&
              EVP_DecryptUpdate(dec.get(), opened.data(), &len, sealed.data(), n) == 1 &&
              EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
              EVP_DecryptFinal_ex(dec.get(), tail, &len) == 1;
    if (!ok) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// On a shared machine the fastest repetition is the best estimate of the cost:
//   bench_e2e --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_E2eSealFrameOpen)->ArgsProduct({SIZES})->ComputeStatistics("min", fastest);
BENCHMARK(BM_RawAesGcmSealOpen)->ArgsProduct({SIZES})->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed frame buffers in the heap as a long-running process would; by default
  // glibc hands two alternating buffers of the same large size back to the kernel on
  // every frame, and the page faults then dwarf the cipher.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Before OpenSSL allocates anything, so that its allocations are counted too.
  kestrova::bench::count_openssl_allocations();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
