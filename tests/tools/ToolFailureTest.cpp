#include "ToolFailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

struct FailureCase {
  const char* tool;
  const char* what;
  const char* line;  // the whole of standard error
};

}  // namespace

// Every tool's failure ends the process with status 1 after exactly its one
// line; a message with a conversion in it is written as it is.
TEST(ToolFailure, EndsWithItsOneLineAndStatusOne) {
  const FailureCase cases[] = {
      {"facetrain", "the face mesh file is truncated", "facetrain: the face mesh file is truncated\n"},
      {"make_sentence", "cannot write /tmp/100%s_%d.png", "make_sentence: cannot write /tmp/100%s_%d.png\n"},
      {"", "cannot write /no/such/folder/out.avi", "cannot write /no/such/folder/out.avi\n"},
  };
  for (const FailureCase& c : cases)
    EXPECT_EXIT(tools::ToolFailure(c.tool)(c.what), testing::ExitedWithCode(1), testing::StrEq(c.line))
        << "tool \"" << c.tool << "\"";
}
