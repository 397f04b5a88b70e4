// How every tool under tools/ ends on a failure it cannot go on from: one line
// "<tool>: <what>" on standard error, then status kToolFailureStatus.
#pragma once

#include <string>

namespace tools {

constexpr int kToolFailureStatus = 1;

// A tool's source file declares one, const tools::ToolFailure fail("<tool>"),
// and calls fail("what").
class ToolFailure {
 public:
  // `tool` names the tool at the start of the line; "" leaves the line bare
  // (make_face_video's lines never had a name).
  explicit constexpr ToolFailure(const char* tool) : tool(tool) {}

  // Writes the line and ends the process; stdout is flushed on the way.
  [[noreturn]] void operator()(const std::string& what) const;

 private:
  const char* tool;
};

}  // namespace tools
