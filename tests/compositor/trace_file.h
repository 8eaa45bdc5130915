#pragma once

#include <string>

namespace vistrel::test {

// The trace file of this test process: VISTREL_TRACE names it from the start.
const std::string& traceFile();

}  // namespace vistrel::test
