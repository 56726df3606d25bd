/*
 * Checks that the converter exits with status 0 when told of zero pairs.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

TEST(Program, RunsWithEmptyPairList) {
  testsupport::ScratchDir dir;
  auto r = testsupport::run_program({testsupport::built_program("veko2quorl").string()}, dir.path(), "0\n");
  EXPECT_EQ(r.exit_status, 0);
}
