#include "platform/qt/qt_preferences_store.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace vistrel {

// A fresh QSettings per call: it reads the file as it is now, and writes it back when it
// goes out of scope, so a write is on disk when setData returns.

std::optional<std::vector<std::uint8_t>> QtPreferencesStore::data(const std::string& key) {
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    const QVariant value = store.value(QString::fromStdString(key));
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void QtPreferencesStore::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    store.setValue(QString::fromStdString(key), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<qsizetype>(bytes.size())));
}

}  // namespace vistrel
