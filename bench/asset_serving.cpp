// Serving every page file through the page-origin handler (URL mapping,
// table lookup, Brotli decoding, content type), against Brotli decoding of
// the same compressed data alone. Goal: the handler keeps at least 0.9 of
// the floor's throughput.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/asset_table.h"
#include "assets/page_origin.h"

namespace {

using namespace quorvi;

struct Asset {
  std::string uri;
  std::vector<std::uint8_t> compressed;  // as embed_assets compresses it
  std::size_t size = 0;
};

// Compressed with embed_assets' settings, which are deterministic: the same
// bytes the table holds.
std::vector<std::uint8_t> compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                            data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            out.data()) != BROTLI_TRUE) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

const std::vector<Asset>& all_assets() {
  static const std::vector<Asset> all = [] {
    std::vector<Asset> list;
    const assets::AssetTable& table = assets::embedded_assets();
    for (std::string_view key : table.keys()) {
      const std::string data = table.lookup(key).value();
      list.push_back({"quorvi://localhost" + std::string(key), compress(data), data.size()});
    }
    return list;
  }();
  return all;
}

std::int64_t total_bytes() {
  std::int64_t total = 0;
  for (const Asset& asset : all_assets()) total += static_cast<std::int64_t>(asset.size);
  return total;
}

void PageOriginServeAll(benchmark::State& state) {
  std::ostringstream diagnostics;
  const assets::PageOrigin origin(assets::embedded_assets(), diagnostics);
  for (auto _ : state) {
    for (const Asset& asset : all_assets()) {
      assets::PageResponse response = origin.serve(asset.uri);
      if (response.body.size() != asset.size) state.SkipWithError("wrong body");
      benchmark::DoNotOptimize(response);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

// The floor: one-shot decoding into a buffer of the known size.
void BrotliDecodeAll(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    for (const Asset& asset : all_assets()) {
      out.resize(asset.size);
      std::size_t size = asset.size;
      if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data())) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          size != asset.size) {
        state.SkipWithError("decoding failed");
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

BENCHMARK(BrotliDecodeAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PageOriginServeAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  all_assets();  // compressing the data takes seconds: not part of either benchmark
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
