#include "program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform_error.h"

namespace tavlinor::shell {
namespace {

TEST(DirectoryOf, DropsTheFileNameAndTheSeparator) {
  EXPECT_EQ(DirectoryOf("/opt/tavlinor/tavlinor"), "/opt/tavlinor");
  EXPECT_EQ(DirectoryOf("/usr/lib/tavlinor/tavlinor"), "/usr/lib/tavlinor");
  EXPECT_EQ(DirectoryOf("/tavlinor"), "/");  // the root keeps its separator
  EXPECT_EQ(DirectoryOf("tavlinor"), "");
}

TEST(ExecutableDirectory, IsWhereThisTestProgramLies) {
  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "shell_tests"));
}

// Without its own directory the program could find no note: it is a platform
// failure, not a silent look in "/".
TEST(ExecutableDirectory, UnreadableLinkIsAPlatformFailure) {
  const char* missing = "/nonexistent/tavlinor/exe";
  try {
    ExecutableDirectory(missing);
    FAIL() << "no failure";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tavlinor::shell
