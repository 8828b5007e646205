/*
 * Compresses and decompresses whole buffers in memory. Decoding feeds the stream through a decoder
 * instance into a growing buffer until the stream ends or fails; encoding is a single call into a
 * buffer sized for the worst case.
 */
#include "kestrova/shell/brotli.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <memory>

namespace kestrova::shell {

std::string_view display(BrotliError e) {
  switch (e) {
    case BrotliError::Corrupt: return "corrupt brotli stream";
    case BrotliError::Truncated: return "truncated brotli stream";
    case BrotliError::Failed: return "brotli codec unavailable";
  }
  return "brotli error";
}

namespace {
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return Error(BrotliError::Failed);

  std::vector<std::uint8_t> out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // The decoder advances `next_in` and `avail_in` itself, so each turn resumes where the last
  // stopped. The output pointer is computed anew because resizing may move the buffer.
  for (;;) {
    // Decoded assets are a few times their stored size; grow geometrically.
    std::size_t used = out.size();
    // A 100-byte stream starts with 656 bytes, then 1312, then 2624. The added 256 gives even an
    // empty stream room to write to.
    out.resize(std::max<std::size_t>(used * 2, stream.size() * 4 + 256));
    std::size_t avail_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                            &next_out, nullptr);
    // Cuts off the unwritten tail, so `out.size()` is again the number of decoded bytes, which the
    // next turn and the caller rely on.
    out.resize(out.size() - avail_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return Error(BrotliError::Corrupt).context("bytes after the stream end");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was given at the start, so a wish for more means the stream was cut short; an
      // empty stream ends here as well.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Error(BrotliError::Truncated);
      case BROTLI_DECODER_RESULT_ERROR:
        return Error(BrotliError::Corrupt)
            .context(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

Result<std::vector<std::uint8_t>> brotli_encode(std::span<const std::uint8_t> data, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) out.resize(data.size() + 1024);  // 0 means "too large to bound"
  // Holds the buffer's capacity going in and the compressed length coming out, hence the resize
  // after the call.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data()))
    return Error(BrotliError::Failed).context("compress");
  out.resize(size);
  return out;
}

}  // namespace kestrova::shell
