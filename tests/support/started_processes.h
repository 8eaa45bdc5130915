#pragma once

// The servers and sessions a test process starts: each is sent SIGTERM when the test
// process exits or dies of a fatal signal before its own stop has run, so that no test
// leaves a private desktop behind.
#include <sys/types.h>

namespace vistrel::testing {

// `pid` is stopped with the test process, should nothing stop it before.
void stopWithTheTest(pid_t pid);
// It has been stopped, or is about to be, by its owner.
void stoppedByItsOwner(pid_t pid);

}  // namespace vistrel::testing
