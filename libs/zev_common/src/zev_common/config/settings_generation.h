#pragma once
// A count of the changes to the option maps and the configuration records.
// Readers that keep a snapshot of them compare the count to know when their
// snapshot is out of date, without taking any lock.
#include <cstdint>

namespace zev_common::config {

// Called after every change, before the changing call returns.
void note_settings_change();
// The count now; a snapshot built after reading it is at least this recent.
uint64_t settings_generation();

}  // namespace zev_common::config
