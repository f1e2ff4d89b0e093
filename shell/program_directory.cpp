/*
 * Finds the directory holding the running program by resolving the link it is given and cutting
 * the resolved path at its last slash, throwing PlatformError when no directory results.
 */
#include "program_directory.h"

#include <filesystem>
#include <system_error>

#include "platform_error.h"

namespace tavlinor::shell {

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExecutableDirectory(const char* self) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(self, error);
  std::string directory = error ? std::string() : DirectoryOf(exe.string());
  // A resolved target with no slash gives an empty string, reported as not an absolute path.
  if (directory.empty()) {
    throw PlatformError(std::string("cannot find the program's own directory: ") + self + ": " +
                        (error ? error.message() : "not an absolute path"));
  }
  return directory;
}

}  // namespace tavlinor::shell
