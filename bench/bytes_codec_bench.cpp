// Frame codec throughput: encode + decode, unsealed and sealed, beside a plain
// memcpy and a raw secretbox of the same bytes. The ratios to those baselines
// are printed after the table.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "zev_common/bytes_codec.h"
#include "zev_common/frame_sealing.h"

using namespace zev_common;

namespace {

const int64_t kSizes[] = {64, 1024, 1 << 20};
// A 4K RGBA video frame.
constexpr int64_t k4kFrame = 3840 * 2160 * 4;
constexpr int64_t kFramesPerRead = 4;

void apply_sizes(benchmark::internal::Benchmark* b) {
  for (auto s : kSizes) b->Arg(s);
}

void memcpy_sizes(benchmark::internal::Benchmark* b) {
  for (auto s : kSizes) b->Arg(s);
  b->Arg(16 << 20);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src(state.range(0), 0x5A), dst(state.range(0));
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Apply(memcpy_sizes);

// A connection's read buffer receiving one encoded frame, then decoding it.
void BM_Decode(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  BytesCodec codec;
  ByteBuffer wire;
  (void)codec.encode_frame(payload, wire);
  const auto bytes = wire.to_vector();
  ByteBuffer in;
  for (auto _ : state) {
    in.append(bytes);  // stands for the socket read into the buffer
    auto frame = codec.decode_frame(in);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Decode)->Apply(apply_sizes);

// One read that brought several whole frames into the buffer, then each
// frame decoded out of it.
void BM_DecodeSeveral(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  BytesCodec codec;
  ByteBuffer wire;
  for (int64_t i = 0; i < kFramesPerRead; ++i) (void)codec.encode_frame(payload, wire);
  const auto bytes = wire.to_vector();
  ByteBuffer in;
  bool ok = true;
  // One untimed round first, as a stream that has run a while: its read
  // storage is allocated and faulted in already.
  in.append(bytes);
  for (int64_t i = 0; i < kFramesPerRead; ++i) (void)codec.decode_frame(in);
  for (auto _ : state) {
    in.append(bytes);  // stands for the socket read into the buffer
    for (int64_t i = 0; i < kFramesPerRead; ++i) {
      auto frame = codec.decode_frame(in);
      ok &= frame && std::holds_alternative<ByteBuffer>(*frame);
      benchmark::DoNotOptimize(frame);
    }
  }
  if (!ok) state.SkipWithError("a frame was lost");
  state.SetBytesProcessed(state.iterations() * state.range(0) * kFramesPerRead);
}
BENCHMARK(BM_DecodeSeveral)->Arg(1 << 20)->Arg(16 << 20);

void BM_EncodeDecode(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  BytesCodec codec;
  ByteBuffer wire;
  for (auto _ : state) {
    (void)codec.encode_frame(payload, wire);
    auto frame = codec.decode_frame(wire);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeDecode)->Apply(apply_sizes);

void BM_RawSecretbox(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::vector<uint8_t> payload(state.range(0), 0x5A), out(state.range(0) + 16);
  uint8_t key[32] = {1}, nonce[24] = {0};
  for (auto _ : state) {
    crypto_secretbox_easy(out.data(), payload.data(), payload.size(), nonce, key);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSecretbox)->Apply(apply_sizes);

// One direction of a sealed stream: the sender seals straight into its write
// buffer behind the header; the receiver reads the bytes into its read buffer
// (the append stands for the socket read), decodes and opens in place.
void BM_SealedEncodeDecode(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  SessionKey key{};
  key.fill(3);
  auto sender = FrameSealing::symmetric(key);
  auto receiver = FrameSealing::symmetric(key);
  BytesCodec codec;
  ByteBuffer write_buffer, read_buffer;
  for (auto _ : state) {
    (void)codec.encode_header(payload.size() + 16, write_buffer);
    sender.encrypt_frame_into(payload, write_buffer);
    read_buffer.append(write_buffer.span());
    write_buffer.clear();
    auto frame = codec.decode_frame(read_buffer);
    auto& buf = std::get<ByteBuffer>(*frame);
    if (!receiver.decrypt_frame(buf)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealedEncodeDecode)->Apply(apply_sizes);

// Raw secretbox seal and open of the same bytes: the reference for the line above.
void BM_RawSecretboxSealOpen(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::vector<uint8_t> payload(state.range(0), 0x5A), sealed(state.range(0) + 16),
      opened(state.range(0));
  uint8_t key[32] = {1}, nonce[24] = {0};
  for (auto _ : state) {
    crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce, key);
    if (crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(), nonce, key) != 0)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSecretboxSealOpen)->Apply(apply_sizes);

// Opening one sealed 4K frame as the stream receives it, beside the raw
// secretbox open of the same bytes into a separate output. Sealing a fresh
// frame (the counters move on) is left out of the timing.
void BM_Open4kFrame(benchmark::State& state) {
  const std::vector<uint8_t> payload(k4kFrame, 0x5A);
  SessionKey key{};
  key.fill(3);
  auto sender = FrameSealing::symmetric(key);
  auto receiver = FrameSealing::symmetric(key);
  for (auto _ : state) {
    state.PauseTiming();
    ByteBuffer frame = sender.encrypt_frame(payload);
    state.ResumeTiming();
    if (!receiver.decrypt_frame(frame)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(state.iterations() * k4kFrame);
}
BENCHMARK(BM_Open4kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSecretboxOpen4kFrame(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const std::vector<uint8_t> payload(k4kFrame, 0x5A);
  std::vector<uint8_t> sealed(k4kFrame + 16), opened(k4kFrame);
  uint8_t key[32] = {3}, nonce[24] = {0};
  for (auto _ : state) {
    state.PauseTiming();
    crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce, key);
    state.ResumeTiming();
    if (crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(), nonce, key) != 0)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(state.iterations() * k4kFrame);
}
BENCHMARK(BM_RawSecretboxOpen4kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sealing alone into a write buffer that is flushed after each frame.
void BM_Seal(benchmark::State& state) {
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  SessionKey key{};
  auto sender = FrameSealing::symmetric(key);
  ByteBuffer write_buffer;
  for (auto _ : state) {
    sender.encrypt_frame_into(payload, write_buffer);
    benchmark::DoNotOptimize(write_buffer.data());
    write_buffer.clear();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Apply(apply_sizes);

void print_ratio(const bench_support::FigureReporter& runs, const char* what, const std::string& name,
                 const char* base_what, const std::string& base, int64_t size) {
  if (const auto ratio = runs.rate_ratio(name, base))
    std::printf("  %-34s %9lld B  %.2fx %s\n", what, static_cast<long long>(size), *ratio, base_what);
}

void print_ratios(const bench_support::FigureReporter& runs) {
  std::printf("\nThroughput as a ratio to the baseline of the same run:\n");
  for (int64_t size : {int64_t{1} << 20, int64_t{16} << 20}) {
    const std::string arg = "/" + std::to_string(size);
    print_ratio(runs, "decode, several frames per read", "BM_DecodeSeveral" + arg, "memcpy", "BM_Memcpy" + arg, size);
  }
  for (int64_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    print_ratio(runs, "decode, one frame per read", "BM_Decode" + arg, "memcpy", "BM_Memcpy" + arg, size);
  }
  // Time, not throughput: how much longer opening takes than the raw open.
  if (const auto ratio = runs.time_ratio("BM_Open4kFrame/real_time", "BM_RawSecretboxOpen4kFrame/real_time"))
    std::printf("  %-34s %9lld B  %.2fx the time of a raw secretbox open\n", "open a sealed 4K frame",
                static_cast<long long>(k4kFrame), *ratio);
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_benchmarks(argc, argv, print_ratios); }
