#include "platform/qt/qt_preferences_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vistrel {

namespace {

const char* kCopyInfix = ".damaged-";

std::string typeOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Whether there is a file at `path` that QSettings may open: false when there is none,
// the error when what is there is not one.
Result<bool> openableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT) return false;
        return Error(path.toStdString() + " cannot be looked at: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return Error(path.toStdString() + " is " + typeOf(st.st_mode) + ", not a file");
    if (st.st_size > QtPreferencesStore::kMaxFileBytes)
        return Error(path.toStdString() + " is larger than 1 MiB");
    if (st.st_size == 0) return Error(path.toStdString() + " is empty");
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error(path.toStdString() + " cannot be read: " + std::strerror(errno));
    ::close(fd);
    return true;
}

// `text` cut to 80 characters, with control characters written as \xNN: a damaged file
// can hold any bytes, and the console is no place for them.
std::string printable(const QString& text) {
    std::string out;
    for (const QChar c : text.left(80)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c.unicode()));
            out += escaped;
        } else {
            out += QString(c).toStdString();
        }
    }
    return out;
}

}  // namespace

QString QtPreferencesStore::fileName() {
    // QSettings' own place for the user scope's native format, computed without
    // constructing one: that reads the file.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vistrel/Vistrel.conf");
}

// A fresh QSettings per call: it reads the file as it is now, and a write is on disk (or
// known to have failed) when setData returns.

std::optional<std::vector<std::uint8_t>> QtPreferencesStore::data(const std::string& key) {
    problem_.reset();
    const Result<bool> present = openableFile(fileName());
    if (!present) problem_ = present.error().text;
    if (!present.value_or(false)) return std::nullopt;
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    const QVariant value = store.value(QString::fromStdString(key));
    if (store.status() != QSettings::NoError) {
        problem_ = "it is not in the INI form Vistrel writes";
        return std::nullopt;
    }
    // Vistrel writes its one key at the top level; anything else is not its file.
    const QStringList keys = store.allKeys();
    for (const QString& other : keys) {
        if (other != QString::fromStdString(key)) {
            problem_ = "it holds \"" + printable(other) + "\", which Vistrel does not write";
            return std::nullopt;
        }
    }
    if (!value.isValid()) {
        problem_ = "it holds no \"" + key + "\"";
        return std::nullopt;
    }
    if (value.typeId() != QMetaType::QByteArray) {
        problem_ = "\"" + key + "\" is " +
                   (value.typeId() == QMetaType::QString ? "text" : value.typeName()) +
                   ", not the bytes Vistrel writes";
        return std::nullopt;
    }
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Status QtPreferencesStore::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    const QString file = fileName();
    // QSettings reads the file before it writes it.
    const QByteArray native = QFile::encodeName(file);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Error(file.toStdString() + " is " + typeOf(st.st_mode) + ", not a file");
        if (st.st_size > kMaxFileBytes) return Error(file.toStdString() + " is larger than 1 MiB");
    }
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
    // What else the file held is not Vistrel's: a copy was kept when it was read.
    for (const QString& other : store.allKeys()) {
        if (other != QString::fromStdString(key)) store.remove(other);
    }
    store.setValue(QString::fromStdString(key), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<qsizetype>(bytes.size())));
    store.sync();
    if (store.status() == QSettings::NoError) return {};
    const QFileInfo info(file);
    if (info.exists() && !info.isWritable()) return Error(file.toStdString() + " cannot be written");
    return Error(file.toStdString() + " cannot be written in " + info.absolutePath().toStdString());
}

PreferencesStore::Copy QtPreferencesStore::keepCopy() {
    const QString file = fileName();
    const QString copy = file + QString::fromLatin1(kCopyInfix) +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray native = QFile::encodeName(file);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return {std::nullopt, file.toStdString() + " is gone"};
    if (!S_ISREG(st.st_mode)) {
        // Moved, not opened: reading a FIFO would wait for a writer.
        if (::rename(native.constData(), QFile::encodeName(copy).constData()) != 0)
            return {std::nullopt, "cannot move " + file.toStdString() + " aside: " + std::strerror(errno)};
        return {copy.toStdString(), std::nullopt};
    }
    if (st.st_size > kMaxFileBytes) {
        if (::rename(native.constData(), QFile::encodeName(copy).constData()) != 0)
            return {std::nullopt, "cannot move " + file.toStdString() + " aside: " + std::strerror(errno)};
        return {copy.toStdString(), std::nullopt};
    }
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return {std::nullopt,
                "cannot copy " + file.toStdString() + ": " + source.errorString().toStdString()};
    const QByteArray bytes = source.read(kMaxFileBytes + 1);
    // One copy of the same damage is enough, however often it is met.
    const QFileInfo info(file);
    const QDir folder = info.absoluteDir();
    for (const QString& name : folder.entryList({info.fileName() + QString::fromLatin1(kCopyInfix) + "*"},
                                                QDir::Files, QDir::Name)) {
        QFile earlier(folder.filePath(name));
        if (earlier.size() == bytes.size() && earlier.open(QIODevice::ReadOnly) && earlier.readAll() == bytes)
            return {earlier.fileName().toStdString(), std::nullopt};
    }
    QFile target(copy);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly) || target.write(bytes) != bytes.size())
        return {std::nullopt,
                "cannot copy " + file.toStdString() + ": " + target.errorString().toStdString()};
    return {copy.toStdString(), std::nullopt};
}

}  // namespace vistrel
