/*
 * Keeps one connection state behind a mutex and lets coroutines wait for it to settle.
 * make_conn_state ties a writer and a reader to one cell; a write replaces the value and wakes the
 * waiters, and wait_open then takes the lock and looks at the value afresh. A state that is
 * overwritten before a waiter looks is therefore missed by it.
 */
#include "zev_common/webrtc/conn_state.h"

#include <boost/asio/this_coro.hpp>

namespace zev_common {

detail::ConnStateWriterToken::~ConnStateWriterToken() {
  if (!cell) return;
  std::lock_guard guard(cell->lock);
  cell->writers_gone = true;
  cell->waiters.wake_all();
}

void ConnStateWriter::write(WebRtcConnState value) const {
  auto& cell = *token_->cell;
  std::lock_guard guard(cell.lock);
  cell.value = std::move(value);
  ++cell.version;
  cell.waiters.wake_all();
}

WebRtcConnState ConnStateReader::current() const {
  std::lock_guard guard(cell_->lock);
  return cell_->value;
}

asio::awaitable<Status> ConnStateReader::wait_open() {
  for (;;) {
    std::shared_ptr<WaiterList::Bell> bell;
    {
      std::lock_guard guard(cell_->lock);
      seen_version_ = cell_->version;
      switch (cell_->value.kind) {
        case WebRtcConnState::Kind::Open:
          co_return Status{};
        case WebRtcConnState::Kind::Closed:
          co_return fail("WebRTC connection closed: " + cell_->value.reason);
        case WebRtcConnState::Kind::Pending:
          break;
      }
      // Tested after the value, so an Open or Closed written before the last writer left still
      // decides the result.
      if (cell_->writers_gone) co_return fail("WebRTC connection state has no writer");
      // Added under the same lock as the check, so a later write finds this bell in the list.
      bell = cell_->waiters.add();
    }
    if (!co_await WaiterList::wait(bell)) {
      std::lock_guard guard(cell_->lock);
      cell_->waiters.remove(bell);
      co_return fail(ErrorKind::Other, "wait cancelled");
    }
  }
}

std::pair<ConnStateWriter, ConnStateReader> make_conn_state() {
  auto cell = std::make_shared<detail::ConnStateCell>();
  ConnStateWriter writer;
  writer.token_ = std::make_shared<detail::ConnStateWriterToken>();
  writer.token_->cell = cell;
  ConnStateReader reader;
  reader.cell_ = cell;
  return {std::move(writer), std::move(reader)};
}

}  // namespace zev_common
