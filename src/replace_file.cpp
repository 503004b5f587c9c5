#include "replace_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace graph_loops {

namespace {

// The named new file, removed by the handler below if a signal ends the run
// before the rename.  Only plain data, so the handler may read it.
int g_temporary_folder = -1;
char g_temporary[NAME_MAX + 1];
volatile std::sig_atomic_t g_have_temporary = 0;

extern "C" void remove_temporary_and_die(int signal_number) {
  if (g_have_temporary) ::unlinkat(g_temporary_folder, g_temporary, 0);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal_number, &plain, nullptr);
  ::raise(signal_number);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handler above for the stop signals, for as long as it lives,
// and puts back what was there; a signal that was ignored is left ignored,
// since whoever started the run meant it not to stop the run.
class TemporaryGuard {
 public:
  TemporaryGuard() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kStopSignals) {
      (void)sigaddset(&action.sa_mask, signal_number);
    }
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      installed_[i] = false;
      if (::sigaction(kStopSignals[i], nullptr, &previous_[i]) != 0 ||
          previous_[i].sa_handler == SIG_IGN) {
        continue;
      }
      installed_[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }
  ~TemporaryGuard() {
    forget();
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

  void hold(int folder, const std::string& name) {
    g_have_temporary = 0;
    g_temporary_folder = folder;
    std::memcpy(g_temporary, name.c_str(), name.size() + 1);
    g_have_temporary = 1;
  }
  void forget() { g_have_temporary = 0; }

 private:
  struct sigaction previous_[std::size(kStopSignals)];
  bool installed_[std::size(kStopSignals)];
};

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now; gives the errno of a failed close, or 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_ = -1;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Twelve characters from the kernel's random source: 60 bits, so that a
// name cannot be guessed and planted ahead of the run.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  unsigned char bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof bytes) {
    // No random source: the clock's nanoseconds and the pid stand in; the
    // exclusive create still keeps a clash from doing harm.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix =
        static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
        static_cast<std::uint64_t>(::getpid()) << 32 ^
        static_cast<std::uint64_t>(now.tv_sec);
    for (unsigned char& byte : bytes) {
      mix ^= mix >> 29;
      mix *= 0xBF58476D1CE4E5B9u;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kAlphabet[byte & 31];
  return suffix;
}

constexpr const char* kBlockDevice = "refusing to write a block device";

struct Failed {
  int error_number = 0;
  std::string reason;  // when error_number is 0
};

std::unexpected<Failed> fail(int error_number) {
  return std::unexpected(Failed{error_number, {}});
}
std::unexpected<Failed> fail(std::string reason) {
  return std::unexpected(Failed{0, std::move(reason)});
}

// Where the content goes: a folder and a name in it, with what stands there.
struct Target {
  Fd folder;
  std::string name;
  bool exists = false;
  struct stat old {};
};

// Finds the file that `path` names, following a symbolic link only as the
// rule in the header says.
std::expected<Target, Failed> find_target(const std::string& path) {
  Target target;
  target.folder =
      Fd(::open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.folder.valid()) return fail(errno);
  target.name = base_of(path);
  if (::fstatat(target.folder.get(), target.name.c_str(), &target.old,
                AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(errno);
    return target;
  }
  target.exists = true;
  if (!S_ISLNK(target.old.st_mode)) return target;

  struct stat folder {};
  if (::fstat(target.folder.get(), &folder) != 0) return fail(errno);
  if ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 &&
      target.old.st_uid != ::geteuid() && target.old.st_uid != folder.st_uid) {
    return fail(EACCES);
  }
  // The rule above is the kernel's fs.protected_symlinks, applied here
  // whether or not the system has it on; the kernel's own checks apply to
  // the rest of the way.
  const Fd end(
      ::openat(target.folder.get(), target.name.c_str(), O_PATH | O_CLOEXEC));
  if (!end.valid()) {
    if (errno == ENOENT) {
      return fail(std::string("not writing through a dangling symbolic link"));
    }
    return fail(errno);
  }
  struct stat at_end {};
  if (::fstat(end.get(), &at_end) != 0) return fail(errno);
  char resolved[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(end.get());
  const ssize_t length = ::readlink(self.c_str(), resolved, sizeof resolved);
  if (length < 0) return fail(errno);
  if (static_cast<std::size_t>(length) == sizeof resolved) {
    return fail(ENAMETOOLONG);
  }
  const std::string real(resolved, static_cast<std::size_t>(length));
  Target followed;
  followed.folder =
      Fd(::open(directory_of(real).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!followed.folder.valid()) return fail(errno);
  followed.name = base_of(real);
  followed.exists = true;
  // The file must still be the one the link led to.
  if (::fstatat(followed.folder.get(), followed.name.c_str(), &followed.old,
                AT_SYMLINK_NOFOLLOW) != 0 ||
      followed.old.st_dev != at_end.st_dev ||
      followed.old.st_ino != at_end.st_ino) {
    return fail(EAGAIN);
  }
  return followed;
}

std::expected<void, Failed> write_content(FileContent& content, int fd) {
  auto written = content.write_to(fd);
  if (written) return {};
  if (written.error().error_number != 0) {
    return fail(written.error().error_number);
  }
  return std::unexpected(Failed{-1, std::move(written.error().message)});
}

// Writes into the file that stands at the target, without replacing it: a
// FIFO or a device, or a regular file in a folder that refuses new files.
// The open never waits for a FIFO's reader; the writes do.
std::expected<void, Failed> write_in_place(const Target& target,
                                           FileContent& content) {
  Fd fd(::openat(target.folder.get(), target.name.c_str(),
                 O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno);
  // The very file the caller looked at (never a block device), not one
  // put in its place since.
  if (info.st_dev != target.old.st_dev || info.st_ino != target.old.st_ino) {
    return fail(EAGAIN);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (S_ISREG(info.st_mode)) {
    // The picture never carries set-id bits; where the runner may not drop
    // them, the kernel does on the first write.
    if ((info.st_mode & 07000) != 0)
      (void)::fchmod(fd.get(), info.st_mode & 0777);
    if (::ftruncate(fd.get(), 0) != 0) return fail(errno);
  }
  if (auto written = write_content(content, fd.get()); !written) return written;
  if (const int error = fd.close(); error != 0) return fail(error);
  return {};
}

// Gives the new file the old one's owner and group where the runner may,
// and the permission bits that go with what it could keep.
std::expected<void, Failed> take_over_rights(int fd, const Target& target) {
  mode_t mode;
  if (!target.exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  } else {
    mode = target.old.st_mode & 0777;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return fail(errno);
    if (now.st_uid != target.old.st_uid || now.st_gid != target.old.st_gid) {
      if (::fchown(fd, target.old.st_uid, target.old.st_gid) != 0 &&
          now.st_uid == target.old.st_uid) {
        (void)::fchown(fd, static_cast<uid_t>(-1), target.old.st_gid);
      }
      if (::fstat(fd, &now) != 0) return fail(errno);
      if (now.st_uid != target.old.st_uid) mode &= ~mode_t{022};
      if (now.st_gid != target.old.st_gid) mode &= ~mode_t{020};
    }
  }
  if (::fchmod(fd, mode) != 0) return fail(errno);
  return {};
}

constexpr int kNameTries = 100;

std::string temporary_name(const Target& target) {
  std::string name(1, '.');
  name.append(target.name, 0, NAME_MAX - 14);
  name.push_back('.');
  name.append(random_suffix());
  return name;
}

// Gives the new file a random name in the target's folder: make(name) takes
// it (false with errno set when it could not), and the name is held for the
// signal handler meanwhile.  A clash is tried again with another name.
template <class Make>
std::expected<std::string, Failed> claim_name(TemporaryGuard& guard,
                                              const Target& target, Make make) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(target);
    guard.hold(target.folder.get(), name);
    if (make(name)) return name;
    guard.forget();
    if (errno != EEXIST || attempt == kNameTries) return fail(errno);
  }
}

// Whether a refusal of the folder's lets the old file be written in place.
bool folder_refused(int error_number) {
  return error_number == EACCES || error_number == EPERM;
}

std::expected<void, Failed> replace(Target& target, FileContent& content,
                                    ReplaceOptions options) {
  TemporaryGuard guard;
  Fd fresh;
  bool named = false;
  std::string name;
  auto discard = [&] {
    (void)fresh.close();
    if (named) ::unlinkat(target.folder.get(), name.c_str(), 0);
    named = false;
    guard.forget();
  };
  // The new file, unnamed where the file system allows.
  if (options.unnamed_temporary) {
    fresh = Fd(::openat(target.folder.get(), ".",
                        O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fresh.valid() && errno != EOPNOTSUPP && errno != EISDIR &&
        errno != EINVAL) {
      return fail(errno);
    }
  }
  if (!fresh.valid()) {
    auto claimed = claim_name(guard, target, [&](const std::string& candidate) {
      fresh = Fd(::openat(target.folder.get(), candidate.c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                          0600));
      return fresh.valid();
    });
    if (!claimed) return std::unexpected(claimed.error());
    name = std::move(*claimed);
    named = true;
  }
  auto done = [&]() -> std::expected<void, Failed> {
    if (auto rights = take_over_rights(fresh.get(), target); !rights) {
      return rights;
    }
    if (auto written = write_content(content, fresh.get()); !written) {
      return written;
    }
    if (!named) {
      // The unnamed file gets a name of its own for the rename.
      const std::string self = "/proc/self/fd/" + std::to_string(fresh.get());
      auto claimed =
          claim_name(guard, target, [&](const std::string& candidate) {
            return ::linkat(AT_FDCWD, self.c_str(), target.folder.get(),
                            candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                   ::linkat(fresh.get(), "", target.folder.get(),
                            candidate.c_str(), AT_EMPTY_PATH) == 0;
          });
      if (!claimed) return std::unexpected(claimed.error());
      name = std::move(*claimed);
      named = true;
    }
    if (const int error = fresh.close(); error != 0) return fail(error);
    if (::renameat(target.folder.get(), name.c_str(), target.folder.get(),
                   target.name.c_str()) != 0) {
      return fail(errno);
    }
    named = false;
    guard.forget();
    return {};
  }();
  if (!done) discard();
  return done;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::string& path,
                                              FileContent& content,
                                              ReplaceOptions options) {
  auto described = [&](const Failed& failed) {
    if (failed.error_number < 0) {
      return "cannot encode " + path + ": " + failed.reason;
    }
    return "cannot write " + path + ": " +
           (failed.error_number != 0
                ? std::string(std::strerror(failed.error_number))
                : failed.reason);
  };
  auto found = find_target(path);
  if (!found) return std::unexpected(described(found.error()));
  Target& target = *found;
  if (target.exists) {
    const mode_t type = target.old.st_mode & S_IFMT;
    if (type == S_IFDIR) return std::unexpected(described(Failed{EISDIR, {}}));
    if (type == S_IFBLK) {
      return std::unexpected(described(Failed{0, kBlockDevice}));
    }
    if (type != S_IFREG) {
      auto written = write_in_place(target, content);
      if (!written) return std::unexpected(described(written.error()));
      return {};
    }
  }
  auto replaced = replace(target, content, options);
  if (!replaced && target.exists &&
      folder_refused(replaced.error().error_number)) {
    // The folder will not take a new file or the rename, but the old file
    // may still be writable, as it is to a shell's redirection.
    if (auto in_place = write_in_place(target, content); in_place) return {};
  }
  if (!replaced) return std::unexpected(described(replaced.error()));
  return {};
}

}  // namespace graph_loops
