#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/encrypted_receiver.hpp"
#include "kestrova/transport/framing.hpp"
#include "kestrova/transport/testing/memory_pipe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

// Arbitrary bytes from a peer: the first byte picks plain or encrypted frames, the rest
// is the stream. Reading must end in an error value, never a crash or a frame over the
// limit, and a record that does not open must leave the counter alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace asio = boost::asio;
  using namespace kestrova;
  if (size == 0) return 0;
  const bool encrypted = data[0] & 1;
  constexpr std::uint64_t limit = 4096;

  asio::io_context io;
  auto pipe = transport::testing::make_memory_pipe(io.get_executor(), size);
  std::array<std::uint8_t, 32> raw{};
  auto key = e2e_crypto::AeadKey::from_raw(raw).value();

  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto bytes = std::as_bytes(std::span(data + 1, size - 1));
    if (!co_await pipe.send->write_all(bytes)) __builtin_trap();
    if (!co_await pipe.send->finish()) __builtin_trap();
    for (;;) {
      if (encrypted) {
        const auto before = key.counter();
        auto r = co_await transport::EncryptedReceiver(key, *pipe.recv).recv(limit);
        if (!r && key.counter() != before) __builtin_trap();
        if (r && r->size() > limit) __builtin_trap();
        if (!r) break;
      } else {
        auto r = co_await transport::recv_framed(*pipe.recv, limit);
        if (r && r->size() > limit) __builtin_trap();
        if (!r) break;
      }
    }
  }, asio::detached);
  io.run();
  return 0;
}
