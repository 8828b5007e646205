#pragma once
// A one-way in-memory byte stream standing in for one direction of a QUIC stream.
//
//   boost::asio::io_context io;
//   auto pipe = testing::make_memory_pipe(io.get_executor(), 1024);
//   co_spawn(io, writer(*pipe.send), detached);
//   co_spawn(io, reader(*pipe.recv), detached);
//   io.run();
//
// Up to `capacity` unread bytes are buffered; beyond that write_all waits for the
// reader (backpressure). A reader already waiting receives the bytes directly. finish()
// ends the stream cleanly (a short read then fails with StreamError::FinishedEarly),
// reset() abandons it (reads fail with StreamError::Reset, buffered bytes are lost),
// stop() on the receive half makes writes fail with StreamError::Reset. Dropping the
// send half finishes it, dropping the receive half stops it.
//
// Both halves must be driven from one thread.

#include "kestrova/transport/stream_half.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>

namespace kestrova::transport::testing {

struct MemoryPipe {
  std::unique_ptr<SendStream> send;
  std::unique_ptr<RecvStream> recv;
};

MemoryPipe make_memory_pipe(boost::asio::any_io_executor executor,
                            std::size_t capacity = 64 * 1024);

}  // namespace kestrova::transport::testing
