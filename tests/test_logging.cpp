#include "kelna/logging.hpp"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Starts every test from values that differ from what the functions write, so each assertion
// sees a store and not a leftover default.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override { resetFlags(); }

  static void resetFlags() {
    FLAGS_logbufsecs = 30;
    FLAGS_minloglevel = 2;
    FLAGS_alsologtostderr = false;
    FLAGS_log_dir = "/before";
  }

  static void expectThreeFlagsSet() {
    EXPECT_EQ(FLAGS_logbufsecs, 0);
    EXPECT_EQ(FLAGS_minloglevel, 0);
    EXPECT_TRUE(FLAGS_alsologtostderr);
  }
};

TEST_F(Logging, InitLogSetsThreeFlagsAndKeepsTheDirectory) {
  KELNA::init_log();
  expectThreeFlagsSet();
  EXPECT_EQ(FLAGS_log_dir, "/before");
  // Only flags are written: glog's own initialisation stays with the caller.
  EXPECT_FALSE(google::IsGoogleLoggingInitialized());
}

TEST_F(Logging, InitLogTwiceLeavesTheSameValues) {
  KELNA::init_log();
  KELNA::init_log();
  expectThreeFlagsSet();
  EXPECT_EQ(FLAGS_log_dir, "/before");
}

TEST_F(Logging, InitLogDirSetsAllFourFlags) {
  // Stored verbatim: no trailing slash added, nothing resolved or created.
  for (const std::string dir : {"/tmp/kelna logs/../x", "relative/dir", ""}) {
    SCOPED_TRACE("dir = '" + dir + "'");
    resetFlags();
    KELNA::init_log_dir(dir);
    expectThreeFlagsSet();
    EXPECT_EQ(FLAGS_log_dir, dir);
  }
  EXPECT_FALSE(google::IsGoogleLoggingInitialized());
}

TEST_F(Logging, InitLogAfterInitLogDirKeepsTheDirectory) {
  KELNA::init_log_dir("/var/log/kelna");
  FLAGS_minloglevel = 3;
  KELNA::init_log();
  expectThreeFlagsSet();
  EXPECT_EQ(FLAGS_log_dir, "/var/log/kelna");
}

}  // namespace
