#include "program_directory.h"

#include <filesystem>
#include <system_error>

namespace tavlinor::shell {

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return DirectoryOf(exe.string());
}

}  // namespace tavlinor::shell
