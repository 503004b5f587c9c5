// Finding what a path leads to one name at a time, on descriptors, with the
// kernel's rule for symbolic links in shared folders applied at every link
// whatever the system has set.  Linux only (O_PATH, readlinkat on it).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <utility>

#include "fd.hpp"
#include "system_error.hpp"

namespace graph_loops {

// The links one walk follows at the most, as the kernel's own lookup.
inline constexpr int kMaxLinksFollowed = 40;

// Where a walk ends: the folder that holds the last name, and what stands
// under that name (never a symbolic link: those are followed).
struct PathEnd {
  Fd folder;  // O_PATH
  struct stat folder_info {};
  std::string name;
  bool exists = false;
  // The last name came from a link's text, that of any link of the chain
  // (links met in that text later leave it so): a missing file there is a
  // dangling link, not a name to make.
  bool through_link = false;
  Fd file;  // O_PATH, when it exists
  struct stat info {};
};

// Walks `path` from the working folder (or from / when it starts with a
// slash) one name at a time, each opened with O_PATH | O_NOFOLLOW below the
// descriptor of the one before; "." and ".." as the kernel takes them.  A
// symbolic link, at the end or on the way, is read on its own descriptor
// and its text walked on from the folder that holds it (from / when
// absolute), but only where fs.protected_symlinks would follow it: in a
// sticky folder that others can write, only a link owned by the runner
// (effective uid) or by the folder's owner.  Nothing is walked twice by
// name, and no /proc is needed.
//
// Errors are failed calls with the kernel's errno for the same walk: EACCES
// for a link the rule refuses and where a folder may not be searched,
// ELOOP past kMaxLinksFollowed links, ENOENT and ENOTDIR on the way,
// EISDIR when the path ends at a folder ("/", ".", a folder's name, a link
// to one).  A last name that is missing is not an error: `exists` is false.
[[nodiscard]] std::expected<PathEnd, SystemError> walk_path(
    const std::string& path);

}  // namespace graph_loops
