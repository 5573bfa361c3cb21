#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "corvalis_core/wire_records.h"

extern "C" void __asan_init() __attribute__((weak));

namespace {

// A record whose elements cannot be allocated is refused whole: the UI gets null (and fails the
// call) instead of a record with a null element array, and nothing stays allocated (the leak
// checker runs at exit).
TEST(WireAllocators, AnAllocationThatCannotBeHadAnswersNull) {
  // The test's own code may be compiled without the sanitizer while the process runs under it.
  if (&__asan_init == nullptr) GTEST_SKIP() << "needs the sanitizer's allocator limit to make an allocation fail";
  EXPECT_EQ(new_uint_8_list_0(INT32_MAX), nullptr);
  EXPECT_EQ(new_int_32_list_0(INT32_MAX), nullptr);
  EXPECT_EQ(new_StringList_0(INT32_MAX), nullptr);

  // The limit refuses only what is beyond it.
  wire_uint_8_list* small = new_uint_8_list_0(16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->len, 16);
  std::free(small->ptr);
  std::free(small);
}

}  // namespace
