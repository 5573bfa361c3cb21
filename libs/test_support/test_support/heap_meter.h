#pragma once
// What a test program holds through operator new, for tests that bound the
// memory a reader spends on its input. Only a program that compiles
// heap_meter.cpp into itself has the meter; the counts cover every C++
// allocation of every thread.
#include <cstddef>

namespace test_support {

// Bytes held at this moment.
std::size_t heap_in_use();
// The most held since the last reset_heap_peak().
std::size_t heap_peak();
// Starts a new peak at what is held now.
void reset_heap_peak();

}  // namespace test_support
