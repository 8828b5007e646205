/*
 * Holds a range of stream offsets in 256 KiB blocks: append writes at end_, while release_until
 * and take advance begin_ and retire blocks that lie wholly before it. Retired blocks go to a
 * small spare list that new_block draws on first. Partly released blocks stay put, so pointers
 * from pieces_from remain valid until their bytes are released or the queue is cleared.
 */
#include "byte_queue.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova::transport::detail {

namespace {
constexpr std::size_t kSpareBlocks = 4;
}

std::unique_ptr<std::uint8_t[]> ByteQueue::new_block() {
  if (spare_.empty()) return std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
  auto b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void ByteQueue::append(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // An empty queue counts as a full last block, which forces a new one. Appending 300 KiB to an
    // empty queue fills one block with 262144 bytes and puts 45056 in the next.
    const std::size_t used = blocks_.empty() ? kBlockSize : static_cast<std::size_t>(end_ - blocks_.back().offset);
    if (used == kBlockSize) {
      blocks_.push_back({new_block(), end_});
      continue;
    }
    const std::size_t n = std::min(kBlockSize - used, data.size());
    std::memcpy(blocks_.back().data.get() + used, data.data(), n);
    end_ += n;
    data = data.subspan(n);
  }
}

std::size_t ByteQueue::pieces_from(std::uint64_t offset, ngtcp2_vec* out, std::size_t max) const {
  std::size_t n = 0;
  for (const Block& b : blocks_) {
    if (n == max || offset >= end_) break;
    const std::uint64_t block_end = std::min(b.offset + kBlockSize, end_);
    // Skips blocks that end before the wanted offset. The offset must not lie before the first
    // held block, or the subtraction below would wrap.
    if (offset >= block_end) continue;
    out[n].base = b.data.get() + (offset - b.offset);
    out[n].len = static_cast<std::size_t>(block_end - offset);
    offset = block_end;
    ++n;
  }
  return n;
}

void ByteQueue::release_until(std::uint64_t offset) {
  offset = std::min(offset, end_);
  if (offset <= begin_) return;
  begin_ = offset;
  while (!blocks_.empty() && blocks_.front().offset + kBlockSize <= begin_) {
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(blocks_.front().data));
    blocks_.pop_front();
  }
  if (blocks_.empty()) begin_ = end_ = offset;
}

std::size_t ByteQueue::take(std::span<std::uint8_t> out) {
  std::size_t copied = 0;
  while (copied < out.size() && begin_ < end_) {
    const Block& b = blocks_.front();
    const std::uint64_t block_end = std::min(b.offset + kBlockSize, end_);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block_end - begin_, out.size() - copied));
    std::memcpy(out.data() + copied, b.data.get() + (begin_ - b.offset), n);
    copied += n;
    release_until(begin_ + n);
  }
  return copied;
}

void ByteQueue::clear() {
  blocks_.clear();
  begin_ = end_;
}

}  // namespace kestrova::transport::detail
