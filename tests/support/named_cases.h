// Tables of cases for parameterised tests, each case a struct with a `name`:
// the test is named after its case, and a failure shows that name rather
// than the case's bytes.
//
//   using testing::PrintTo;   // in the namespace of the case structs
//   INSTANTIATE_TEST_SUITE_P(Suite, Test, ::testing::Values(...), testing::CaseName{});
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace tavlinor::testing {

template <class Case>
concept NamedCase = requires(const Case& c) {
  { c.name } -> std::convertible_to<std::string>;
};

// The test's name: its case's.
struct CaseName {
  template <NamedCase Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// How GoogleTest prints a case in a failure message: by its name.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace tavlinor::testing
