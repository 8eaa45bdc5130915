#pragma once

#include <QString>

#include "platform/system_services.h"

namespace vistrel {

// The user's preferences through QSettings (organisation and application "Vistrel", the
// native format: the INI file Vistrel/Vistrel.conf under the XDG config directory on
// Linux). Data values are stored as byte arrays. The file is looked at before QSettings
// may open it: one that is not a regular file (a FIFO would block the read), larger
// than 1 MiB, empty, unreadable, not in the INI form, holding other keys or groups, or
// holding "layout" as anything but bytes is a readProblem(), never read as a value.
class QtPreferencesStore final : public PreferencesStore {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    std::optional<std::vector<std::uint8_t>> data(const std::string& key) override;
    std::optional<std::string> readProblem() override { return problem_; }
    Status setData(const std::string& key, const std::vector<std::uint8_t>& bytes) override;
    // Copies the INI file to "Vistrel.conf.damaged-<UTC time>" beside it, unless such a
    // copy of the same bytes is there already; moves aside one that is not a regular
    // file, which is never opened.
    Copy keepCopy() override;

    // The file QSettings reads and writes.
    static QString fileName();

private:
    std::optional<std::string> problem_;
};

}  // namespace vistrel
