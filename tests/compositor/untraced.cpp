// The tests of this executable run with tracing off, whatever the environment says.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class TracingOff final : public ::testing::Environment {
public:
    void SetUp() override { ::unsetenv("VISTREL_TRACE"); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new TracingOff);

}  // namespace
