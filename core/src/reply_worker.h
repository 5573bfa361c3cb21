// The one worker thread that posts the replies of asynchronous calls, so that a reply never
// reaches the UI from inside the call that asked for it and replies keep their order.
#pragma once

#include <cstdint>

#include "corvalis_core/test_interface.h"
#include "native_value.h"

namespace corvalis_core {

// Queues `value` for `port`; the worker posts it with the stored post function.
void post_reply_later(int64_t port, Value value);

}  // namespace corvalis_core
