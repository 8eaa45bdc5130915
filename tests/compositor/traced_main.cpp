// Runs the tests with tracing on: VISTREL_TRACE names a file of this process's own
// before anything reads it, and the file is removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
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

}  // namespace vistrel::test

int main(int argc, char** argv) {
    setenv("VISTREL_TRACE", vistrel::test::traceFile().c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::remove(vistrel::test::traceFile().c_str());
    return result;
}
