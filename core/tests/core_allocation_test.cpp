#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "corvalis_core/wire_records.h"

namespace {

// A record whose elements cannot be allocated is refused whole: the UI gets null (and fails the
// call) instead of a record with a null element array, and nothing stays allocated (the leak
// checker runs at exit).
TEST(WireAllocators, AnAllocationThatCannotBeHadAnswersNull) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the sanitizer's allocator limit to make an allocation fail";
#else
  EXPECT_EQ(new_uint_8_list_0(INT32_MAX), nullptr);
  EXPECT_EQ(new_int_32_list_0(INT32_MAX), nullptr);
  EXPECT_EQ(new_StringList_0(INT32_MAX), nullptr);

  // The limit refuses only what is beyond it.
  wire_uint_8_list* small = new_uint_8_list_0(16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->len, 16);
  std::free(small->ptr);
  std::free(small);
#endif
}

}  // namespace
