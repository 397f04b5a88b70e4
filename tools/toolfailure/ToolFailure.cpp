/*
 * Reports a tool's fatal failure as one stderr line, prefixed by the tool's name when non-empty,
 * then exits.
 */
#include "ToolFailure.h"

#include <cstdio>
#include <cstdlib>

namespace tools {

void ToolFailure::operator()(const std::string& what) const {
  if (*tool)
    std::fprintf(stderr, "%s: %s\n", tool, what.c_str());
  else
    std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(kToolFailureStatus);
}

}  // namespace tools
