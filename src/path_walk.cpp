#include "path_walk.hpp"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>

namespace graph_loops {

namespace {

// fs.protected_symlinks: in a sticky folder that everyone may write, a link
// is followed only by its owner or when the folder's owner made it.
bool may_follow(const struct stat& link, const struct stat& folder) {
  const bool shared =
      (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The text of the link open as `link` (O_PATH | O_NOFOLLOW).
std::expected<std::string, SystemError> link_text(int link) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", text, sizeof text);
  if (length < 0) return failed("readlinkat");
  if (static_cast<std::size_t>(length) == sizeof text) {
    return failed(ENAMETOOLONG, "readlinkat");
  }
  // An empty link leads nowhere, as the kernel has it.
  if (length == 0) return failed(ENOENT, "readlinkat");
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::expected<PathEnd, SystemError> walk_path(const std::string& path) {
  if (path.empty()) return failed(ENOENT, "openat");
  auto open_start = [](bool absolute) {
    return Fd(::openat(AT_FDCWD, absolute ? "/" : ".",
                       O_PATH | O_DIRECTORY | O_CLOEXEC));
  };
  Fd at = open_start(path.front() == '/');
  if (!at.valid()) return failed("openat");
  // What is left to walk below `at`, from `next` on.
  std::string rest = path;
  std::size_t next = 0;
  int links = 0;
  bool through_link = false;
  // The end: `name` in the folder `at`.
  auto end_at = [&](std::string name) -> std::expected<PathEnd, SystemError> {
    PathEnd end;
    if (::fstat(at.get(), &end.folder_info) != 0) return failed("fstat");
    end.folder = std::move(at);
    end.name = std::move(name);
    end.through_link = through_link;
    return end;
  };
  for (;;) {
    const std::size_t start = rest.find_first_not_of('/', next);
    if (start == std::string::npos) return failed(EISDIR, "openat");
    const std::size_t stop = rest.find('/', start);
    std::string name = rest.substr(start, stop - start);
    // A name followed by a slash must be a folder, even the last one.
    const bool last = stop == std::string::npos;
    next = last ? rest.size() : stop;
    if (name == ".") continue;
    Fd step(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!step.valid()) {
      if (errno != ENOENT || !last) return failed("openat");
      return end_at(std::move(name));
    }
    struct stat info {};
    if (::fstat(step.get(), &info) != 0) return failed("fstat");
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinksFollowed) return failed(ELOOP, "openat");
      struct stat folder {};
      if (::fstat(at.get(), &folder) != 0) return failed("fstat");
      if (!may_follow(info, folder)) return failed(EACCES, "openat");
      auto text = link_text(step.get());
      if (!text) return std::unexpected(std::move(text.error()));
      // The link's text stands in for its name; what came after stays.
      rest = std::move(*text) + rest.substr(next);
      next = 0;
      // Once the last name comes from a link's text it stays so, whatever
      // links that text goes through on its way.
      if (last) through_link = true;
      if (rest.front() == '/') {
        at = open_start(true);
        if (!at.valid()) return failed("openat");
      }
      continue;
    }
    if (last) {
      if (S_ISDIR(info.st_mode)) return failed(EISDIR, "openat");
      auto end = end_at(std::move(name));
      if (end) {
        end->exists = true;
        end->file = std::move(step);
        end->info = info;
      }
      return end;
    }
    if (!S_ISDIR(info.st_mode)) return failed(ENOTDIR, "openat");
    at = std::move(step);
  }
}

}  // namespace graph_loops
