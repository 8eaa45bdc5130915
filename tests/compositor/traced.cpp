// The tests of this executable run with tracing on: VISTREL_TRACE names a file of this
// process's own before any test traces, and the file is removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "trace_file.h"

namespace vistrel::test {

const std::string& traceFile() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("vistrel-trace-" + std::to_string(::getpid()) + ".log"))
            .string();
    return path;
}

namespace {

class TracingOn final : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("VISTREL_TRACE", traceFile().c_str(), 1); }
    void TearDown() override { std::remove(traceFile().c_str()); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new TracingOn);

}  // namespace
}  // namespace vistrel::test
