#pragma once

// Reading the files a test or its subject wrote.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vistrel::testing {

// The whole of the file at `path`, byte for byte; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Its last `bytes` bytes: the end of a server's log, where the reason it stopped is.
inline std::string fileTail(const std::filesystem::path& path, std::size_t bytes) {
    const std::string text = readFile(path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace vistrel::testing
