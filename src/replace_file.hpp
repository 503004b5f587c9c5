// Putting a file in place so that readers see either its old content or the
// whole new one, with no more rights than it had, and nowhere the kernel
// would not let the runner write.  Linux only (O_TMPFILE, O_PATH).
#pragma once

#include <expected>
#include <string>

#include "system_error.hpp"

namespace graph_loops {

// What goes into the file.
class FileContent {
 public:
  virtual ~FileContent() = default;

  // Why writing the content stopped: a failed write (kCall), or a content
  // failure (kContent) whose detail says what failed.
  using Failure = SystemError;
  // Writes the whole content to `fd` from its start, in order; may be called
  // more than once, each time into a fresh or emptied file.
  [[nodiscard]] virtual std::expected<void, Failure> write_to(int fd) = 0;
};

struct ReplaceOptions {
  // False takes the way of a file system without unnamed files (O_TMPFILE):
  // a new file under a random name from the start.  For tests.
  bool unnamed_temporary = true;
};

// Writes `content` to what `path` leads to, replacing what is there.
//
//  1. `path` is walked once, one name at a time on descriptors
//     (path_walk.hpp): a symbolic link, at the end or on the way, is
//     followed only where the kernel would follow it with
//     fs.protected_symlinks on, whether the system has it on or not (in a
//     sticky folder that others can write, only a link owned by the runner
//     or by the folder's owner; EACCES otherwise), 40 links at the most
//     (ELOOP).  What the walk ends at is what is replaced or written; the
//     links stay.  A link that leads nowhere is not written through, a
//     folder is EISDIR, and nothing is made or written on a kernel file
//     system (proc, sysfs, cgroup, debugfs, securityfs and their kind).
//  2. A regular file, or none: the content goes to a new file in the same
//     folder, first unnamed, then linked under the name (where none stands)
//     or under a random name ".<name>.XXXXXXXXXXXX" (created exclusively,
//     retried on a clash) that is renamed over it.  The new file has the old
//     one's permission bits less set-user-ID, set-group-ID and sticky (a new
//     one: 0666 less the umask).  Where the old file has another owner or
//     group and the runner may give it back (root), the new file keeps them;
//     where it cannot, it loses group write (another group) and world write
//     (another owner) as well.
//  3. In a sticky folder that others (world or group) can write, a file
//     owned by neither the runner nor the folder's owner is taken as planted
//     there (fs.protected_regular and fs.protected_fifos at 2): it is
//     replaced by a file of the runner's with a new file's bits, and a FIFO
//     is not written (EACCES).
//  4. Only where the folder refuses the new file (EACCES, EPERM, or an
//     append-only or immutable folder, found out before anything gets a
//     name there) is an old regular file with no other name written in
//     place: under an exclusive lock held across emptying and writing, cut
//     to the written length and its size checked.  Only then can a reader or
//     a failure see part of it.  The lock is waited for a second at the
//     most, in short pauses; a lock that another process holds longer stops
//     the save with the file untouched.  Where the file system does not
//     report the folder's attributes, a named new file that can be neither
//     renamed nor removed shows an append-only folder: that file is emptied,
//     the old one written in place, and so it is on any later call for that
//     folder in the process, before another name is made.
//  5. A FIFO, a terminal or the null device (told by the device's numbers
//     before it is opened) is written in place; the open never waits for a
//     reader, the writes do.  Any other device is never opened for writing.
//
// While a named new file exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove
// it before they end the process, through a process-wide handler installed
// for the call and restored after it; a signal that was ignored stays
// ignored.  SIGKILL, or a power loss, can leave the named file behind.
// Every other way out removes it.
//
// Errors are the failed call (ENOENT for a folder that was removed), the
// content's failure, a lock held by another process (kLocked), or a
// refusal: "not writing through a dangling symbolic link", "refusing to
// write a block device", "refusing to write a device other than a terminal
// or /dev/null", "refusing to write into a kernel file system (proc)", "the
// folder takes no new file and the old one has 2 names", or a size check
// that failed.
[[nodiscard]] std::expected<void, SystemError> replace_file(
    const std::string& path, FileContent& content, ReplaceOptions options = {});

// "cannot write <path>: <reason>", "cannot encode <path>: <detail>" for a
// content failure, or "<path> is locked by another process"; the path
// escaped.
[[nodiscard]] std::string describe_file_failure(const std::string& path,
                                                const SystemError& error);

// Whether `path`, walked as replace_file walks it, leads to the file open
// as `fd` (the same device and inode), other than a character device, which
// takes both writers' bytes as they come.
[[nodiscard]] bool leads_to_open_file(const std::string& path, int fd);

}  // namespace graph_loops
