/*
 * Keeps preferences as byte arrays in one QSettings file, reports a failed write as a sentence for
 * the user, and can set a copy of the file aside. All three methods open the same organisation and
 * application, so they work on the same file, and the object holds no state between calls.
 */
#include "platform/qt/qt_preferences_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace vistrel {

// A fresh QSettings per call: it reads the file as it is now, and a write is on disk (or
// known to have failed) when setData returns.

std::optional<std::vector<std::uint8_t>> QtPreferencesStore::data(const std::string& key) {
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    const QVariant value = store.value(QString::fromStdString(key));
    // A missing key gives an invalid QVariant, whose type differs too, so it also ends here. A
    // stored empty array passes and gives an empty vector, which is distinct from absent.
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::string> QtPreferencesStore::setData(const std::string& key,
                                                       const std::vector<std::uint8_t>& bytes) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    store.setValue(QString::fromStdString(key), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<qsizetype>(bytes.size())));
    // setValue only changes memory; sync writes the file, and only then does status tell whether
    // that worked.
    store.sync();
    if (store.status() == QSettings::NoError) return std::nullopt;
    const QString file = store.fileName();
    const QFileInfo info(file);
    // Finds the likeliest cause, the most specific first; when the file is missing or looks
    // writable, the message names its folder.
    if (info.isDir()) return file.toStdString() + " is a folder, not a file";
    if (info.exists() && !info.isWritable()) return file.toStdString() + " cannot be written";
    return file.toStdString() + " cannot be written in " + info.absolutePath().toStdString();
}

PreferencesStore::Copy QtPreferencesStore::keepCopy() {
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    const QString file = store.fileName();
    const QString copy = file + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The name is exact to the second, so a second call within that second finds the first copy
    // and answers it. QFile::copy would fail there, as it never overwrites.
    if (QFile::exists(copy)) return {copy.toStdString(), std::nullopt};
    QFile source(file);
    if (!source.copy(copy))
        return {std::nullopt,
                "cannot copy " + file.toStdString() + ": " + source.errorString().toStdString()};
    return {copy.toStdString(), std::nullopt};
}

}  // namespace vistrel
