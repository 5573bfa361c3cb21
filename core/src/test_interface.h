// The test interface of the core library: exported functions used only by tests. Besides these,
// call_record.h records every call, global_events.h and simulated_peer.h inject events.
#pragma once

#include "core_export.h"

namespace corvalis_core::test {

// Brings the library back to its state after loading, as a restart would: every session closed,
// every global stream ended, the call record cleared and off, and the configuration records
// forgotten so that the next use reads them from their files again.
CORVALIS_CORE_EXPORT void reset();

}  // namespace corvalis_core::test
