// Putting a file in place so that readers see either its old content or the
// whole new one, with no more rights than it had, and nowhere the kernel
// would not let the runner write.  Linux only (O_TMPFILE, /proc/self/fd).
#pragma once

#include <expected>
#include <string>

namespace graph_loops {

// What goes into the file.
class FileContent {
 public:
  virtual ~FileContent() = default;

  // Why writing the content stopped: `error_number` is the errno of a write
  // that failed; otherwise 0, and `message` says what failed.
  struct Failure {
    int error_number = 0;
    std::string message;
  };
  // Writes the whole content to `fd`; may be called more than once, each
  // time into a fresh or emptied file.
  [[nodiscard]] virtual std::expected<void, Failure> write_to(int fd) = 0;
};

struct ReplaceOptions {
  // False takes the way of a file system without unnamed files (O_TMPFILE):
  // a new file under a random name from the start.  For tests.
  bool unnamed_temporary = true;
};

// Writes `content` to `path`, replacing what is there.
//
//  1. A regular file, or none: the content goes to a new file in the same
//     folder, first unnamed, then linked under a random name
//     ".<name>.XXXXXXXXXXXX" (created exclusively, retried on a clash) and
//     renamed over `path`.  The new file has the old one's permission bits
//     less set-user-ID, set-group-ID and sticky (a new one: 0666 less the
//     umask).  Where the old file has another owner or group and the runner
//     may give it back (root), the new file keeps them; where it cannot, it
//     loses group write (another group) and world write (another owner) as
//     well.
//  2. Where the folder refuses the new file or the rename (EACCES, EPERM)
//     but the old regular file is writable, it is emptied and written in
//     place, and only then can a reader or a failure see part of it.
//  3. A symbolic link is followed only where the kernel would follow it
//     with fs.protected_symlinks on, whether the system has it on or not:
//     in a sticky folder that others can write, only a link owned by the
//     runner or by the folder's owner ("Permission denied" otherwise).  The
//     file it leads to is replaced and the link stays.  A link that leads
//     nowhere is not written through.
//  4. A FIFO, a character device or a socket is written in place; the open
//     never waits for a reader, the writes do.  A block device is never
//     written; a folder is refused with "Is a directory".
//
// While a named new file exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT remove
// it before they end the process, through a process-wide handler installed
// for the call and restored after it; a signal that was ignored stays
// ignored.  SIGKILL, or a power loss, can leave the named file behind.
//
// Errors read "cannot write <path>: <reason>" (the system's text, or "not
// writing through a dangling symbolic link", "refusing to write a block
// device"), or "cannot encode <path>: <message>" for a content failure that
// is not a failed write.
[[nodiscard]] std::expected<void, std::string> replace_file(
    const std::string& path, FileContent& content, ReplaceOptions options = {});

}  // namespace graph_loops
