// Symbols of the core library that other binaries reach: the UI by name lookup, tests directly.
#pragma once

#define CORVALIS_CORE_EXPORT __attribute__((visibility("default")))
