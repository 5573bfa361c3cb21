#pragma once
// One timed round of the framed-stream benchmarks: `batch` frames sent on
// one end and read on the other, both driven by the same io_context.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <vector>

#include "zev_common/tcp/framed_stream.h"

namespace bench_support {

// False when a frame failed to go out or came back with another size.
inline bool framed_batch(boost::asio::io_context& io, zev_common::FramedStream& client,
                         zev_common::FramedStream& server, const std::vector<uint8_t>& payload, size_t batch) {
  namespace asio = boost::asio;
  bool ok = true;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (size_t i = 0; i < batch; ++i) ok &= (co_await zev_common::framed_stream_send(client, payload)).has_value();
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (size_t i = 0; i < batch; ++i) {
      auto frame = co_await zev_common::framed_stream_next(server);
      ok &= frame && *frame && (*frame)->size() == payload.size();
    }
  }, asio::detached);
  io.restart();
  io.run();
  return ok;
}

}  // namespace bench_support
