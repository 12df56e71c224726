// Child processes on Windows: the new version is started with the same command line and its
// exit code passed on.
#include <gtest/gtest.h>

#include "reseau/process.hpp"

namespace ferrowyn {
namespace {

TEST(RunAndWait, PassesArgumentsAndReturnsTheChildsStatus) {
    std::string error;
    const std::filesystem::path cmd = "C:\\windows\\system32\\cmd.exe";
    EXPECT_EQ(run_and_wait(cmd, {"/c", "exit 7"}, error), std::optional<int>(7)) << error;
    // An argument with spaces and quotes arrives whole.
    EXPECT_EQ(run_and_wait(cmd, {"/c", "if \"a b\"==\"a b\" (exit 3) else (exit 4)"}, error), std::optional<int>(3))
        << error;
    EXPECT_FALSE(run_and_wait("C:\\windows\\ferrowyn-absent.exe", {}, error).has_value());
    EXPECT_NE(error.find("(os error 2)"), std::string::npos) << error;
}

TEST(RunningExecutable, IsThisTestProgram) {
    const ExecutablePath self = running_executable();
    ASSERT_TRUE(self.path) << self.error;
    EXPECT_EQ(self.path->extension(), ".exe");
    EXPECT_TRUE(std::filesystem::exists(*self.path));
}

}  // namespace
}  // namespace ferrowyn
