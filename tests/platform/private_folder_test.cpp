/*
 * Plants real folders, links, FIFOs and files under a fresh temporary folder, calls the
 * private-folder functions on them, and checks both the returned status and what is left on disk.
 * The disk checks matter as much as the status, since a call could report a refusal after already
 * changing something through a link. Refusals are matched by a fragment of their text, so
 * rewording an error can fail these tests. The helpers look at entries themselves where a link
 * must not be mistaken for its target.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "files.h"

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// A fresh folder of the test's own, removed at the end.
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer,
        // and `pattern` holds the real name only after the call.
        std::string pattern = (fs::path(::testing::TempDir()) / "private-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing. remove_all deletes links
        // without following them, so the targets of planted links outside the folder are
        // untouched.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// lstat describes the entry itself, not what a link points at. The mask drops the file type but
// keeps the setuid, setgid and sticky bits, so a comparison with 0700 also proves those are clear.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A folder of another user: one made by root and handed to nobody, else one root owns.
fs::path foreignFolder(const fs::path& root) {
    // Giving a folder away takes root's rights. Any other user gets "/" instead, so callers must
    // not expect the result to lie under `root`.
    if (::geteuid() != 0) return "/";
    const fs::path folder = root / "foreign";
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    return folder;
}

TEST_F(PrivateFolderTest, MakesMissingFoldersPrivate) {
    const fs::path folder = root_ / "state" / "app";
    EXPECT_TRUE(makePrivateFolder(folder.string()));
    EXPECT_EQ(modeOf(folder), 0700u);
    // The parent made along the way has to be private too, not just the last folder.
    EXPECT_EQ(modeOf(root_ / "state"), 0700u);
    EXPECT_TRUE(checkPrivateFolder(folder.string() + "/"));
}

TEST_F(PrivateFolderTest, NarrowsAFolderOfThisUser) {
    const fs::path folder = root_ / "wide";
    // The mode of a new folder is cut down by the umask, so chmod sets the wide mode explicitly.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    EXPECT_TRUE(makePrivateFolder(folder.string()));
    EXPECT_EQ(modeOf(folder), 0700u);
}

// Each kind of path that must not be taken for a private folder, with a word of why.
TEST_F(PrivateFolderTest, RefusesWhatIsNotAFolderOfThisUser) {
    // `plant` creates the entry under the given root and returns the path to try; `why` is a
    // fragment the error must contain. All cases share one root, so each needs names of its own.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> plant;
        const char* why;
    };
    const Case cases[] = {
        {"a symbolic link to a folder of this user",
         [](const fs::path& root) {
             // 0755 differs from 0700, so a call that narrowed the folder through the link would
             // be caught by the mode check after the loop.
             fs::create_directory(root / "real");
             ::chmod((root / "real").c_str(), 0755);
             fs::create_directory_symlink(root / "real", root / "link");
             return root / "link";
         },
         "symbolic link"},
        {"a dangling symbolic link",
         [](const fs::path& root) {
             fs::create_symlink(root / "nowhere", root / "dangling");
             return root / "dangling";
         },
         "symbolic link"},
        {"a regular file",
         [](const fs::path& root) {
             writeText(root / "file", "x");
             return root / "file";
         },
         "not a folder"},
        {"a folder of another user", [](const fs::path& root) { return foreignFolder(root); },
         "another user"},
        {"a relative path", [](const fs::path&) { return fs::path("relative/folder"); }, "absolute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.plant(root_);
        // The list is built in order before the body runs: make first, then check. If make had
        // replaced or repaired the path, check would accept it and the assertion would fail.
        for (const Status& usable : {makePrivateFolder(path.string()), checkPrivateFolder(path.string())}) {
            ASSERT_FALSE(usable);
            EXPECT_NE(usable.error().text.find(c.why), std::string::npos) << usable.error().text;
        }
    }
    // What a link points at is left as it was.
    EXPECT_EQ(modeOf(root_ / "real"), 0755u);
    // Creating a folder through the dangling link would have brought its target into being, and
    // the relative path would have appeared in the working directory.
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(PrivateFolderTest, WritesThroughATemporaryAndReplaces) {
    const fs::path folder = root_ / "app";
    // The folder does not exist yet; the write has to create it, with the private mode checked
    // below.
    ASSERT_TRUE(writePrivateFile(folder.string(), "state.json", "first"));
    ASSERT_TRUE(writePrivateFile(folder.string(), "state.json", "second"));
    EXPECT_EQ(readFile(folder / "state.json"), "second");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "state.json"), 0600u);
    // Nothing but the file itself stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A link planted where the file goes is replaced, never written through.
TEST_F(PrivateFolderTest, ReplacesAPlantedLinkInsteadOfFollowingIt) {
    const fs::path folder = root_ / "app";
    ASSERT_TRUE(makePrivateFolder(folder.string()));
    writeText(root_ / "notes.txt", "the user's notes");
    fs::create_symlink(root_ / "notes.txt", folder / "state.json");
    ASSERT_TRUE(writePrivateFile(folder.string(), "state.json", "saved"));
    // Reading state.json cannot tell the two outcomes apart, as a write through the link would
    // also read back as "saved". The unchanged notes and the missing link are what show a
    // replacement.
    EXPECT_EQ(readFile(root_ / "notes.txt"), "the user's notes");
    EXPECT_FALSE(fs::is_symlink(folder / "state.json"));
    EXPECT_EQ(readFile(folder / "state.json"), "saved");
}

// A link in place of the folder is refused, unlike a link in place of the file, which is replaced.
TEST_F(PrivateFolderTest, WritesNothingThroughALinkedFolder) {
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "app");
    const Status written = writePrivateFile((root_ / "app").string(), "state.json", "saved");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find("symbolic link"), std::string::npos) << written.error().text;
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(PrivateFolderTest, RefusesNamesThatLeaveTheFolder) {
    const fs::path folder = root_ / "app";
    for (const char* name : {"", ".", "..", "../escape", "sub/file"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(writePrivateFile(folder.string(), name, "x"));
        // A missing file or folder reads as success with no contents, so a failure here can only
        // come from the name.
        EXPECT_FALSE(readPrivateFile(folder.string(), name, 100));
    }
    EXPECT_FALSE(fs::exists(root_ / "escape"));
}

// Every kind of entry a reader may find, and what it makes of it. None of them may hang
// (a FIFO with no writer) or read without end (/dev/zero).
TEST_F(PrivateFolderTest, ReadsOnlyRegularFilesWithinTheCap) {
    // The three outcomes stay apart: an absent file is no error, and an empty file counts as read.
    enum class Found { Read, Absent, Refused };
    using enum Found;
    constexpr std::size_t cap = 64;
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> plant;
        Found found;
        const char* why;  // a part of the reason, when refused
    };
    // The cap is inclusive: 64 bytes are read and 65 are refused. A link is refused even when its
    // target is a regular file in the same folder.
    const Case cases[] = {
        {"a regular file", [](const fs::path& f) { writeText(f / "file", "contents"); }, Read, ""},
        {"an empty file", [](const fs::path& f) { writeText(f / "file", ""); }, Read, ""},
        {"a file of exactly the cap", [](const fs::path& f) { writeText(f / "file", std::string(cap, 'a')); },
         Read, ""},
        {"a file one byte over the cap",
         [](const fs::path& f) { writeText(f / "file", std::string(cap + 1, 'a')); }, Refused,
         "bytes, more than"},
        {"nothing", [](const fs::path&) {}, Absent, ""},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "file").c_str(), 0600), 0); }, Refused,
         "FIFO"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "file"); },
         Refused, "symbolic link"},
        {"a link to a regular file",
         [](const fs::path& f) {
             writeText(f / "target", "contents");
             fs::create_symlink(f / "target", f / "file");
         },
         Refused, "symbolic link"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f / "file"); }, Refused, "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root_ / "app";
        // Each case plants its entry under the same name, so the previous one has to go first.
        fs::remove_all(folder);
        ASSERT_TRUE(makePrivateFolder(folder.string()));
        c.plant(folder);
        const auto read = readPrivateFile(folder.string(), "file", cap);
        const std::string why = read ? std::string() : read.error().text;
        // The result has two layers: the outer one fails on a refusal, the inner one is empty when
        // there is no file. An empty file gives an inner value holding no bytes, hence Read.
        EXPECT_EQ(!read ? Refused : *read ? Read : Absent, c.found) << why;
        if (c.found == Refused) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_NE(why.find((folder / "file").string()), std::string::npos) << why;
        }
        if (c.found == Read) {
            EXPECT_EQ(**read, readFile(folder / "file"));
        }
    }
}

TEST_F(PrivateFolderTest, ReadsNothingThroughALinkedOrForeignFolder) {
    fs::create_directory(root_ / "elsewhere");
    writeText(root_ / "elsewhere" / "file", "contents");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "app");
    const auto linked = readPrivateFile((root_ / "app").string(), "file", 100);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().text.find("symbolic link"), std::string::npos) << linked.error().text;

    const fs::path foreign = foreignFolder(root_);
    const auto other = readPrivateFile(foreign.string(), "file", 100);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().text.find("another user"), std::string::npos) << other.error().text;

    // A missing folder is treated like a missing file, so a first run with nothing saved is not an
    // error.
    const auto absent = readPrivateFile((root_ / "absent").string(), "file", 100);
    ASSERT_TRUE(absent) << absent.error().text;
    EXPECT_FALSE(*absent);
}

TEST_F(PrivateFolderTest, RenamesAndRemovesEntriesNotWhatTheyName) {
    const fs::path folder = root_ / "app";
    ASSERT_TRUE(makePrivateFolder(folder.string()));
    writeText(root_ / "target", "kept");
    fs::create_symlink(root_ / "target", folder / "link");
    ASSERT_TRUE(renamePrivateFile(folder.string(), "link", "link.aside"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.aside"));
    ASSERT_TRUE(removePrivateFile(folder.string(), "link.aside"));
    // symlink_status examines the entry itself. Plain exists() on the path follows links and would
    // also report a dangling link as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.aside")));
    EXPECT_EQ(readFile(root_ / "target"), "kept");
    // Removing what is not there succeeds, as the wanted state already holds; renaming it fails,
    // as there is nothing to move.
    EXPECT_TRUE(removePrivateFile(folder.string(), "never-there"));
    EXPECT_FALSE(renamePrivateFile(folder.string(), "never-there", "other"));
}

}  // namespace
}  // namespace vistrel
