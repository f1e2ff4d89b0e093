#include "program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace tavlinor::shell
