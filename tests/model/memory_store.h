/*
 * Keeps preference bytes in a public map, so a test can plant a value with setText, run code
 * against the store and inspect the result; setData raises the write count and setText does not.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/system_services.h"

namespace vistrel::testing {

// Preferences held in memory, counting writes.
class MemoryStore final : public PreferencesStore {
public:
    // A missing key gives nothing, which differs from a stored but empty value.
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) override {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    Status setData(const std::string& key, const std::vector<std::uint8_t>& bytes) override {
        values[key] = bytes;
        ++writes;
        return {};
    }
    // The answer is fixed and no copy is made.
    Copy keepCopy() override { return {"memory", std::nullopt}; }

    void setText(const std::string& key, const std::string& text) {
        values[key] = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::string text(const std::string& key) const {
        // Throws if the key was not stored, rather than adding an empty entry.
        const auto& bytes = values.at(key);
        return std::string(bytes.begin(), bytes.end());
    }

    std::map<std::string, std::vector<std::uint8_t>> values;
    int writes = 0;
};

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace vistrel::testing
