#pragma once

#include "platform/system_services.h"

namespace vistrel {

// The user's preferences through QSettings (organisation and application "Vistrel", the
// native format: an INI file under the XDG config directory on Linux). Data values are
// stored as byte arrays; a value of any other type reads as absent.
class QtPreferencesStore final : public PreferencesStore {
public:
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) override;
    std::optional<std::string> setData(const std::string& key,
                                       const std::vector<std::uint8_t>& bytes) override;
    // Copies the INI file to "Vistrel.conf.damaged-<UTC time>" beside it.
    Copy keepCopy() override;
};

}  // namespace vistrel
