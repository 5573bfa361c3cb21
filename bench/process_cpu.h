#pragma once
// CPU time of the whole process, every thread of it, in seconds: a figure that
// wake-up delays on a busy machine do not reach, and that counts the work of
// helper threads (a peer's, the toolkit's) beside the main one's.
#include <time.h>

namespace bench_support {

inline double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the calling thread alone, in seconds: the GUI thread's share, as a system monitor
// shows it per thread.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace bench_support
