// Table-driven suites whose rows are named test cases: a parameter type
// with a `name` field becomes Prefix/Suite.Test/name, so a failing row is
// reported by its name.
//
//   struct HeaderCase { const char* name; std::vector<BYTE> bytes; bool valid; };
//   const HeaderCase kHeaderCases[] = {{"lc_44100", {...}, true}, ...};
//   class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};
//   TEST_P(HeaderTest, Decodes) { const HeaderCase& c = GetParam(); ... }
//   AKTEST_NAMED_CASES(Table, HeaderTest, kHeaderCases);
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace aktest {

// A name gtest accepts: letters, digits and underscores; every other
// character becomes an underscore.
inline std::string caseName(std::string name) {
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return name.empty() ? std::string("unnamed") : name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct NameField {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(std::string(info.param.name));
  }
};

}  // namespace aktest

// Instantiates `suite` over the rows of `cases` (an array or a container),
// each named by its `name` field.
#define AKTEST_NAMED_CASES(prefix, suite, cases) \
  INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::ValuesIn(cases), ::aktest::NameField())
