// Where the running program lies on disk: its sample set lies beside it.
#pragma once

#include <string>
#include <string_view>

namespace tavlinor::shell {

// The directory part of an absolute file path, without a trailing separator;
// the root keeps its "/". "/opt/t/tavlinor" gives "/opt/t", "/tavlinor" gives "/".
std::string DirectoryOf(std::string_view path);

// The directory of this program's executable, symbolic links resolved, read
// from the link `self` (the system's /proc/self/exe). Throws PlatformError when
// the link cannot be read: without it no note could be found.
// Any thread; does not block beyond one readlink.
std::string ExecutableDirectory(const char* self = "/proc/self/exe");

}  // namespace tavlinor::shell
