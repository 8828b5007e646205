#pragma once
// Stream bytes in fixed blocks that never move once written: the QUIC stack keeps
// pointers into sent data until the peer acknowledges it.

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::transport::detail {

class ByteQueue {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // Stream offset of the first byte still held, and one past the last.
  std::uint64_t begin_offset() const { return begin_; }
  std::uint64_t end_offset() const { return end_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  bool empty() const { return end_ == begin_; }

  void append(std::span<const std::uint8_t> data);
  // Up to `max` pieces covering [offset, end), in order; returns how many were filled.
  std::size_t pieces_from(std::uint64_t offset, ngtcp2_vec* out, std::size_t max) const;
  // Forgets everything before `offset`.
  void release_until(std::uint64_t offset);
  // Copies the oldest bytes into `out` and forgets them; returns how many.
  std::size_t take(std::span<std::uint8_t> out);
  void clear();

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint64_t offset;  // stream offset of data[0]
  };
  std::unique_ptr<std::uint8_t[]> new_block();

  std::deque<Block> blocks_;
  // A few released blocks kept for reuse: fresh ones cost a page fault per 4 KiB.
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace kestrova::transport::detail
