// The web view's WebCodecs H.264 decoder, configured with the first codec
// string it supports, for low latency and hardware decoding.

export const H264_CODEC_STRINGS = ['avc1.42E01E', 'avc1.42E028', 'avc1.64001F', 'avc1.640028'];

export const decoderConfig = (codec: string): VideoDecoderConfig => ({
  codec,
  hardwareAcceleration: 'prefer-hardware',
  optimizeForLatency: true
});

/** A configured decoder, or null when the web view has none for H.264. */
export async function createH264Decoder(output: (frame: VideoFrame) => void, onError: (err: DOMException) => void): Promise<VideoDecoder | null> {
  if (typeof VideoDecoder === 'undefined') return null;
  for (const codec of H264_CODEC_STRINGS) {
    const config = decoderConfig(codec);
    try {
      if (!(await VideoDecoder.isConfigSupported(config)).supported) continue;
    } catch (err) {
      console.warn(`isConfigSupported ${codec} failed`, err);
      continue;
    }
    const decoder = new VideoDecoder({ output, error: onError });
    decoder.configure(config);
    return decoder;
  }
  return null;
}
