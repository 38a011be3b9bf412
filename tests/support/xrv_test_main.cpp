// The main of the test programs: each isolates itself from other runs on the
// machine before its tests run (see isolate_test_program).
#include <gtest/gtest.h>

#include "xrv_test_support.h"

int main(int argc, char** argv) {
  xrv_test::isolate_test_program();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
