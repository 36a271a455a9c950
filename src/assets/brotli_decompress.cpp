#include "assets/brotli_decompress.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace quorvi::assets {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Error{"cannot create a Brotli decoder"};

  // Start at the compressed size and grow: most page files at least keep
  // their size, and the text ones need only a few doublings.
  std::string out(compressed.empty() ? 1 : compressed.size(), '\0');
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  std::size_t written = 0;

  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the
        // build wrote; treat it like any other corrupt entry.
        if (available_in != 0) return Error{"bytes after the end of the Brotli stream"};
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given
        return Error{"truncated Brotli stream"};
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error{"corrupt Brotli stream"};
    }
  }
}

}  // namespace quorvi::assets
