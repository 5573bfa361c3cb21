// Encoding and decoding of IPC messages: a 64 KiB byte-carrying message, 64
// KiB of chat text, option maps of 1,000 and 8,000 entries (a message holds at
// most 16,384 strings, so about the most one may carry) and a small message,
// beside a DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "ipc/data.h"

namespace {

ipc::Data large_message() {
  ipc::data::RawMessage raw;
  raw.value.resize(64 * 1024);
  // A fixed pattern that is the same on each run: 7, 138, 13 (269 modulo 256) and so on. As 131 is
  // odd, each stretch of 256 bytes holds every byte value once.
  for (std::size_t i = 0; i < raw.value.size(); ++i) raw.value[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return raw;
}

ipc::Data text_message() { return ipc::data::ChatMessage{bench_support::chat_text_64k()}; }

// `entries` options, keys in order as a sender writes them.
ipc::Data options_message(std::size_t entries) {
  ipc::TextMap map;
  for (std::size_t i = 0; i < entries; ++i) {
    // Starting at 1000000 keeps the numbers at seven digits, so the keys sort as text in the order
    // of i. With bare numbers "option-10" would sort before "option-9".
    map.emplace("option-" + std::to_string(1000000 + i), "value of the option number " + std::to_string(i));
  }
  return ipc::data::Options{std::move(map)};
}

ipc::Data small_message() {
  ipc::data::Login login;
  login.id = 42;
  login.peer_id = "123456789";
  login.name = "workstation";
  login.keyboard = login.clipboard = login.audio = true;
  return login;
}

// Each iteration builds and frees a new string, so allocation is part of the figure. The
// throughput counts encoded text, not the payload inside the message.
void encode(benchmark::State& state, const ipc::Data& message) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ipc::encode_data(message);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decode(benchmark::State& state, const ipc::Data& message) {
  // Encoded once, outside the timed loop, so that only decoding is measured.
  const std::string text = ipc::encode_data(message);
  for (auto _ : state) {
    auto decoded = ipc::decode_data(text);
    // A refused message marks the run as failed, so that the time of an early refusal does not
    // pass for a decoding time.
    if (!decoded) state.SkipWithError("message refused");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The yardstick for decode: it takes the same encoded text and counts the same bytes, but stops at
// a generic JSON tree and builds no ipc::Data.
void dom_parse(benchmark::State& state, const ipc::Data& message) {
  const std::string text = ipc::encode_data(message);
  for (auto _ : state) {
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// In these wrappers the message is built before the helper's loop starts, so it is not timed, and
// the temporary lives until the helper returns.
void BM_Encode64KiB(benchmark::State& state) { encode(state, large_message()); }
void BM_Decode64KiB(benchmark::State& state) { decode(state, large_message()); }
void BM_DomParse64KiB(benchmark::State& state) { dom_parse(state, large_message()); }
void BM_EncodeSmall(benchmark::State& state) { encode(state, small_message()); }
void BM_DecodeSmall(benchmark::State& state) { decode(state, small_message()); }
void BM_DomParseSmall(benchmark::State& state) { dom_parse(state, small_message()); }

void BM_EncodeText64KiB(benchmark::State& state) { encode(state, text_message()); }
void BM_DecodeText64KiB(benchmark::State& state) { decode(state, text_message()); }
void BM_DomParseText64KiB(benchmark::State& state) { dom_parse(state, text_message()); }
void BM_DecodeOptions(benchmark::State& state) { decode(state, options_message(state.range(0))); }

BENCHMARK(BM_EncodeText64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeText64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DomParseText64KiB)->Unit(benchmark::kMicrosecond);
// The argument is the number of entries. Each has a key and a value, so 8000 entries make 16,000
// strings, just under the limit of 16,384.
BENCHMARK(BM_DecodeOptions)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DomParse64KiB)->Unit(benchmark::kMicrosecond);
// The small messages keep the library's default unit, nanoseconds, as they carry only a few short
// fields.
BENCHMARK(BM_EncodeSmall);
BENCHMARK(BM_DecodeSmall);
BENCHMARK(BM_DomParseSmall);

}  // namespace

BENCHMARK_MAIN();
