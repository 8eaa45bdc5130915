#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Files only this user can touch: a folder the user owns with mode 0700, reached without
// following a link at its last step, and files in it written through a temporary that
// no one else can have made and read only as regular files of a bounded size. Every
// call opens the folder afresh and works relative to that descriptor, so a folder
// swapped for a link between two calls is refused, not followed. POSIX only.
namespace vistrel {

// Makes the folder at `path` (absolute; missing parents with the umask's mode) or checks
// the one there: a directory, not a symbolic link, owned by this user. One of this
// user's with a wider mode is narrowed to 0700. The error says why it cannot be used.
Status makePrivateFolder(const std::string& path);

// The same checks without making anything: whether `path` is such a folder now.
Status checkPrivateFolder(const std::string& path);

// Replaces the file `name` (a plain name, no '/') in the private folder `folder` by
// `contents`, mode 0600: written to a temporary made with O_CREAT|O_EXCL|O_NOFOLLOW,
// flushed to disk, then renamed over `name`. Makes the folder when absent. On failure
// the old file stays as it was and no temporary is left.
Status writePrivateFile(const std::string& folder, const std::string& name, std::string_view contents);

// Reads `name` of the private folder `folder` when it is a regular file of at most
// `maxBytes`, opened without following a link and without waiting on a FIFO or device:
// its contents, nothing when there is no file of that name (or no folder), or why what
// is there is not read.
Result<std::optional<std::string>> readPrivateFile(const std::string& folder, const std::string& name,
                                                   std::size_t maxBytes);

// Renames `from` to `to` inside the private folder (neither may hold '/'); whatever
// `from` is (a link, a FIFO) is moved, not followed.
Status renamePrivateFile(const std::string& folder, const std::string& from, const std::string& to);

// Removes the entry `name` of the private folder (a link itself, not what it names);
// one that was never there is no failure.
Status removePrivateFile(const std::string& folder, const std::string& name);

}  // namespace vistrel
