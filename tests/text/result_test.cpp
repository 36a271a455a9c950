// Result<T> lives in src/result (header only); its cases run with the text
// helpers' tests, the other library every layer links.
#include "result/result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvi {
namespace {

Result<std::string> named(bool ok) {
  if (!ok) return Error{"no name"};
  return "a name";  // a value, though a string converts to neither side alone
}

TEST(Result, CarriesTheValueOrTheErrorText) {
  const auto good = named(true);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "a name");
  const auto bad = named(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "no name");

  const Result<void> done;
  EXPECT_TRUE(done.ok());
  const Result<void> failed = Error{"stopped"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "stopped");
}

// Start-up code takes value() unchecked where a failure must stop the host:
// the failure then reaches the top level with its own text.
TEST(Result, UncheckedValueOfAFailureThrowsItsText) {
  try {
    (void)named(false).value();
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), "no name");
  }
}

}  // namespace
}  // namespace quorvi
