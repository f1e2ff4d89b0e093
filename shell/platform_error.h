// A platform operation failed: the program shows the message and ends with
// status 1.
#pragma once

#include <stdexcept>

namespace tavlinor::shell {

class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tavlinor::shell
