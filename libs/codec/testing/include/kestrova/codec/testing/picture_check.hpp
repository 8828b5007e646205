#pragma once
// Decodes JPEG bytes back and compares their luma with the synthetic pattern.

#include "kestrova/codec/ffmpeg_handles.hpp"
#include "kestrova/error.hpp"

#include <cstdint>
#include <span>

namespace kestrova::codec::testing {

Result<FramePtr> decode_jpeg(std::span<const std::uint8_t> jpeg);

// PSNR in dB of the picture's luma against test_luma(index); the picture is full range
// (YUVJ*) or limited range (YUV*) by its pixel format.
double luma_psnr(const AVFrame& picture, int index);

}  // namespace kestrova::codec::testing
