/*
 * Keeps files in folders that belong to the effective user and are closed to everyone else. Each
 * public operation opens its folder through openFolder(), which checks the owner and sets mode
 * 0700, and then works on a plain name relative to that descriptor, so a folder swapped in at the
 * same path meanwhile is not used. Writing fills a temporary file and renames it over the target;
 * reading accepts only a regular file of the user's own, within a size cap. A missing folder or
 * file is an empty answer when reading and success when removing.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace vistrel {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this check a self-move would close the descriptor and then keep its number, to
        // be closed a second time later.
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Descriptor 0 is a valid one, so only negative values count as empty.
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string errorText(int error) { return std::strerror(error); }

// "/a/b//" becomes "/a/b", while "/" stays as it is. A slash left at the end would make the system
// follow a link at the last step despite O_NOFOLLOW.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Names are joined to an opened folder, so a slash or ".." would lead out of it.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Makes each missing folder on the way to `path`, the last one included, mode 0700.
std::string makeFolders(const std::string& path) {
    // The search starts after the leading slash: "/a/b" gives "/a" and then, with no slash left,
    // the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string step = slash == std::string::npos ? path : path.substr(0, slash);
        // An existing entry passes whatever its type; the open in openFolder() finds out whether
        // the last one is a real folder.
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make the folder " + step + ": " + errorText(errno);
        if (slash == std::string::npos) return {};
    }
}

// Either `fd` is open or `why` says what failed. `absent` singles out ENOENT, so that callers can
// treat a missing folder as nothing to read or remove.
struct OpenedFolder {
    Fd fd;
    bool absent = false;
    std::string why;  // when not opened
};

// Opens the folder without following a link at its last step and checks who owns it.
OpenedFolder openFolder(const std::string& rawPath, bool make) {
    OpenedFolder out;
    const std::string path = withoutTrailingSlashes(rawPath);
    if (path.empty() || path.front() != '/') {
        out.why = "the folder \"" + path + "\" is not an absolute path";
        return out;
    }
    if (make) {
        if (std::string why = makeFolders(path); !why.empty()) {
            out.why = std::move(why);
            return out;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since building the message or calling lstat() may change errno.
        const int error = errno;
        if (error == ENOENT) {
            out.absent = true;
            out.why = "the folder " + path + " does not exist";
        } else if (error == ELOOP) {
            out.why = path + " is a symbolic link, which is not followed for private files";
        } else if (error == ENOTDIR) {
            // Either the last step is something other than a folder, or a step before it.
            struct stat st {};
            // Linux answers ENOTDIR, not ELOOP, for a link opened with both O_DIRECTORY and
            // O_NOFOLLOW, so lstat() is needed to tell the cases apart.
            out.why = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                          ? path + " is a symbolic link, which is not followed for private files"
                          : path + " is not a folder";
        } else {
            out.why = "cannot open the folder " + path + ": " + errorText(error);
        }
        return out;
    }
    Fd folder(fd);
    struct stat st {};
    // Asked of the descriptor, not the path, so the folder checked is the one used afterwards.
    if (::fstat(folder.get(), &st) != 0) {
        out.why = "cannot look at the folder " + path + ": " + errorText(errno);
        return out;
    }
    if (st.st_uid != ::geteuid()) {
        out.why = "the folder " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return out;
    }
    // The mask takes in the setuid, setgid and sticky bits: 02700 is reset as 0755 is, and an
    // exact 0700 is left alone.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        out.why = "cannot make the folder " + path + " private (mode 0700): " + errorText(errno);
        return out;
    }
    out.fd = Fd(folder.release());
    return out;
}

// A folder that opened is usable; one that did not says why.
Status usable(const OpenedFolder& folder) {
    if (!folder.fd) return Error(folder.why);
    return {};
}

// One write may take only part: of 10 bytes with 4 taken, the remaining 6 go round again. On
// false, errno still holds the reason for the caller's message.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// For "state" in process 412 this gives something like ".state.tmp-412-93751". The name is only
// likely to be free; O_EXCL at the open settles it.
std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000);
}

std::string describeType(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

}  // namespace

Status makePrivateFolder(const std::string& path) { return usable(openFolder(path, true)); }

// Creates nothing, but still tightens the mode of an existing folder to 0700.
Status checkPrivateFolder(const std::string& path) { return usable(openFolder(path, false)); }

Status writePrivateFile(const std::string& folderPath, const std::string& name, std::string_view contents) {
    if (!plainName(name)) return Error("\"" + name + "\" is not a plain file name");
    OpenedFolder folder = openFolder(folderPath, true);
    if (!folder.fd) return Error(folder.why);
    const std::string path = withoutTrailingSlashes(folderPath) + "/" + name;

    std::string temporary;
    Fd file;
    // Only a name already taken is worth another try with a new one; other errors end the write at
    // once.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = temporaryName(name);
        file = Fd(::openat(folder.fd.get(), temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) return Error("cannot write " + path + ": " + errorText(errno));
    }
    if (!file) return Error("cannot write " + path + ": no free name for its temporary file");

    const auto fail = [&](const std::string& what) {
        // The message is built before the unlink, which may overwrite errno.
        Error why(what + " " + path + ": " + errorText(errno));
        ::unlinkat(folder.fd.get(), temporary.c_str(), 0);
        return why;
    };
    if (!writeAll(file.get(), contents)) return fail("cannot write");
    // The contents must be on disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(file.get()) != 0) return fail("cannot write");
    // close() can report a late write error. The descriptor is released first, so the destructor
    // does not close it again.
    if (::close(file.release()) != 0) return fail("cannot write");
    // Replaces an existing target in one step: readers see the old file or the new one, never a
    // part.
    if (::renameat(folder.fd.get(), temporary.c_str(), folder.fd.get(), name.c_str()) != 0)
        return fail("cannot replace");
    // The rename itself reaches the disk with the folder's own entry.
    ::fsync(folder.fd.get());
    return {};
}

// An existing but empty file gives an empty string, distinct from the nullopt of a missing one.
Result<std::optional<std::string>> readPrivateFile(const std::string& folderPath, const std::string& name,
                                                   std::size_t maxBytes) {
    const auto refuse = [](std::string why) { return Error(std::move(why)); };
    if (!plainName(name)) return refuse("\"" + name + "\" is not a plain file name");
    OpenedFolder folder = openFolder(folderPath, false);
    if (folder.absent) return std::nullopt;
    if (!folder.fd) return refuse(folder.why);
    const std::string path = withoutTrailingSlashes(folderPath) + "/" + name;

    // The entry's type is checked before it is opened, so that no device or FIFO is ever
    // opened; what is opened is checked again, for an entry replaced in between.
    struct stat entry {};
    if (::fstatat(folder.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return refuse("cannot look at " + path + ": " + errorText(errno));
    }
    if (!S_ISREG(entry.st_mode))
        return refuse(path + " is " + describeType(entry.st_mode) + ", not a regular file");
    const auto tooLarge = [&](std::uintmax_t size) {
        return refuse(path + " is " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(maxBytes) + " it may be");
    };
    if (static_cast<std::uintmax_t>(entry.st_size) > maxBytes) return tooLarge(entry.st_size);

    // O_NONBLOCK keeps the open from waiting on a FIFO put there since the look above, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd file(
        ::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        // Removed since the look above, which counts as missing.
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) return refuse(path + " is a symbolic link, not a regular file");
        return refuse("cannot read " + path + ": " + errorText(errno));
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return refuse("cannot look at " + path + ": " + errorText(errno));
    if (!S_ISREG(opened.st_mode))
        return refuse(path + " is " + describeType(opened.st_mode) + ", not a regular file");
    if (opened.st_uid != ::geteuid())
        return refuse(path + " belongs to another user (uid " + std::to_string(opened.st_uid) + ")");

    // Read one byte past the cap: a file that grew after the check is refused too.
    std::string contents(maxBytes + 1, '\0');
    std::size_t have = 0;
    // With a cap of 4 the buffer holds 5: a 4-byte file ends at a read of 0 and is accepted, while
    // a longer one fills the fifth byte and is refused.
    while (have < contents.size()) {
        const ssize_t n = ::read(file.get(), contents.data() + have, contents.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse("cannot read " + path + ": " + errorText(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > maxBytes) return tooLarge(have);
    contents.resize(have);
    return std::optional<std::string>(std::move(contents));
}

// An existing `to` is replaced. Unlike removal, a missing folder or `from` is an error here.
Status renamePrivateFile(const std::string& folderPath, const std::string& from, const std::string& to) {
    if (!plainName(from) || !plainName(to))
        return Error("\"" + from + "\" or \"" + to + "\" is not a plain file name");
    OpenedFolder folder = openFolder(folderPath, false);
    if (!folder.fd) return Error(folder.why);
    if (::renameat(folder.fd.get(), from.c_str(), folder.fd.get(), to.c_str()) != 0)
        return Error("cannot rename " + withoutTrailingSlashes(folderPath) + "/" + from + " to " + to + ": " +
                     errorText(errno));
    return {};
}

Status removePrivateFile(const std::string& folderPath, const std::string& name) {
    if (!plainName(name)) return Error("\"" + name + "\" is not a plain file name");
    OpenedFolder folder = openFolder(folderPath, false);
    if (folder.absent) return {};
    if (!folder.fd) return Error(folder.why);
    // A file already gone is the result wanted. A link is removed itself, not its target, and a
    // folder of that name is refused.
    if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return Error("cannot remove " + withoutTrailingSlashes(folderPath) + "/" + name + ": " +
                     errorText(errno));
    return {};
}

}  // namespace vistrel
