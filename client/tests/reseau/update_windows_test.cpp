// Child processes on Windows: the new version is started with the same command line and its
// exit code passed on.
#include <gtest/gtest.h>

#include "reseau/process.hpp"

namespace ferrowyn {
namespace {

TEST(RunAndWait, PassesArgumentsAndReturnsTheChildsStatus) {
    const std::filesystem::path cmd = "C:\\windows\\system32\\cmd.exe";
    const Result<int> seven = run_and_wait(cmd, {"/c", "exit 7"});
    ASSERT_TRUE(seven) << seven.error().describe();
    EXPECT_EQ(seven.value(), 7);
    // An argument with spaces and quotes arrives whole.
    const Result<int> quoted = run_and_wait(cmd, {"/c", "if \"a b\"==\"a b\" (exit 3) else (exit 4)"});
    ASSERT_TRUE(quoted) << quoted.error().describe();
    EXPECT_EQ(quoted.value(), 3);
    const Result<int> absent = run_and_wait("C:\\windows\\ferrowyn-absent.exe", {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, 2);
}

TEST(RunningExecutable, IsThisTestProgram) {
    const Result<std::filesystem::path> self = running_executable();
    ASSERT_TRUE(self) << self.error().describe();
    EXPECT_EQ(self.value().extension(), ".exe");
    EXPECT_TRUE(std::filesystem::exists(self.value()));
}

}  // namespace
}  // namespace ferrowyn
