#include "replace_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "path_walk.hpp"
#include "text_escape.hpp"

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
constexpr const char* kOtherDevice =
    "refusing to write a device other than a terminal or /dev/null";
constexpr const char* kDangling =
    "not writing through a dangling symbolic link";

std::unexpected<SystemError> refused(std::string why) {
  return std::unexpected(refusal(std::move(why)));
}

// The file systems whose files are the kernel's settings and views rather
// than data: nothing is made or written in them, whoever may.
struct KernelFileSystem {
  unsigned long magic;
  const char* name;
};
constexpr KernelFileSystem kKernelFileSystems[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {AAFS_MAGIC, "apparmorfs"},
    {0x62656570, "configfs"},
    {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstore"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {0x65735543, "fusectl"},
    {RDTGROUP_SUPER_MAGIC, "resctrl"},
    {0x19800202, "mqueue"},
    {0x67596969, "rpc_pipefs"},
    {0x6e667364, "nfsd"},
    {NSFS_MAGIC, "nsfs"},
    {OPENPROM_SUPER_MAGIC, "openpromfs"},
    {USBDEVICE_SUPER_MAGIC, "usbdevfs"},
    {XENFS_SUPER_MAGIC, "xenfs"},
    {BINDERFS_SUPER_MAGIC, "binder"},
};

// The refusal when `fd` (any descriptor, O_PATH too) is on such a file
// system.
std::expected<void, SystemError> not_on_kernel_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return failed("fstatfs");
  for (const KernelFileSystem& kind : kKernelFileSystems) {
    if (static_cast<unsigned long>(info.f_type) == kind.magic) {
      return refused(std::string("refusing to write into a kernel file "
                                 "system (") +
                     kind.name + ")");
    }
  }
  return {};
}

// The character devices that take the picture's bytes and do nothing else
// with them: the null device and terminals.  They are told by their numbers,
// from the walk's look at the device, since opening some other devices for
// writing already has effects (a latency request, a loop device made).
enum class DeviceKind : std::uint8_t { kNull, kTerminal, kOther };
DeviceKind device_kind(dev_t device) {
  const unsigned int number = major(device);
  const unsigned int minor_number = minor(device);
  if (number == 1)
    return minor_number == 3 ? DeviceKind::kNull : DeviceKind::kOther;
  // Virtual consoles and serial lines; /dev/tty and /dev/console (not
  // /dev/ptmx, whose opening makes a terminal); pseudo-terminals.
  if (number == 4 || (number == 5 && minor_number <= 1) ||
      (number >= 136 && number <= 143)) {
    return DeviceKind::kTerminal;
  }
  return DeviceKind::kOther;
}

// The kernel's fs.protected_regular and fs.protected_fifos at their
// strictest: in a sticky folder that others (world or group) can write, a
// file owned by neither the runner nor the folder's owner was put there by
// someone else.  Its owner gets nothing back and its mode is not taken; a
// FIFO of theirs is not written.
bool planted_by_another(const PathEnd& end) {
  const mode_t folder = end.folder_info.st_mode;
  return end.exists && (folder & S_ISVTX) != 0 &&
         (folder & (S_IWOTH | S_IWGRP)) != 0 &&
         end.info.st_uid != ::geteuid() &&
         end.info.st_uid != end.folder_info.st_uid;
}

// Whether the folder's attributes (chattr) refuse a rename in it; asked on
// its O_PATH descriptor, where the file system reports them.
struct FolderLocks {
  bool append_only = false;
  bool immutable = false;
};
FolderLocks folder_locks(int folder) {
  struct statx info {};
  if (::statx(folder, "", AT_EMPTY_PATH, 0, &info) != 0) return {};
  const std::uint64_t known = info.stx_attributes_mask;
  return {(known & info.stx_attributes & STATX_ATTR_APPEND) != 0,
          (known & info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0};
}

// The folder where, in this process, a named new file could be neither
// renamed over the old one nor removed: an append-only folder on a file
// system that does not report the attribute (FUSE).  A later save there (the
// picture's second try) goes in place before it makes another name.
class FoldersKeepingNames {
 public:
  void add(const struct stat& folder) {
    const std::lock_guard<std::mutex> hold(lock_);
    device_ = folder.st_dev;
    inode_ = folder.st_ino;
    known_ = true;
  }
  [[nodiscard]] bool has(const struct stat& folder) {
    const std::lock_guard<std::mutex> hold(lock_);
    return known_ && device_ == folder.st_dev && inode_ == folder.st_ino;
  }

 private:
  std::mutex lock_;
  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
FoldersKeepingNames& folders_keeping_names() {
  static FoldersKeepingNames folders;
  return folders;
}

// Empties the new file named `name` in `folder` that the folder will not let
// go, so that it keeps no copy of the picture: only the very file that was
// made (`made`), whatever else may stand under that name by now.
void empty_kept_file(int folder, const std::string& name,
                     const struct stat& made) {
  const Fd kept(
      ::openat(folder, name.c_str(),
               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  if (!kept.valid() || ::fstat(kept.get(), &now) != 0 ||
      !S_ISREG(now.st_mode) || now.st_dev != made.st_dev ||
      now.st_ino != made.st_ino) {
    return;
  }
  // Nothing more can be done about a file that will not shrink.
  [[maybe_unused]] const int emptied = ::ftruncate(kept.get(), 0);
}

// Cuts the regular file open as `fd` where the writing ended and checks
// that this is its size now.
std::expected<void, SystemError> end_at_written_length(int fd) {
  const off_t written = ::lseek(fd, 0, SEEK_CUR);
  if (written < 0) return failed("lseek");
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed("fstat");
  if (info.st_size != written) {
    if (::ftruncate(fd, written) != 0) return failed("ftruncate");
    if (::fstat(fd, &info) != 0) return failed("fstat");
  }
  if (info.st_size != written) {
    return refused("the file holds " + std::to_string(info.st_size) +
                   " bytes where " + std::to_string(written) + " were written");
  }
  return {};
}

// How long a save waits for another process's lock on the file it writes in
// place, and the pause between two tries.
constexpr std::chrono::milliseconds kLockWait{1000};
constexpr timespec kLockPause{0, 10'000'000};

// Holds an exclusive lock of the whole file open as `fd` (an open file
// description lock) until `fd` is closed.  Anyone who can open the file can
// hold a lock against it, a reader's shared lock as well as a writer's, for
// as long as they like: the lock is asked for without waiting, again after
// short pauses, and after kLockWait the save gives up with the file as it
// was.
std::expected<void, SystemError> lock_whole_file(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return failed("fcntl");
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(lock_held_elsewhere());
    }
    (void)::nanosleep(&kLockPause, nullptr);
  }
  return {};
}

// Writes into the file the walk ended at, without replacing it: a FIFO or a
// device, or a regular file in a folder that refuses new files.  The open
// never waits for a FIFO's reader; the writes do.
std::expected<void, SystemError> write_in_place(const PathEnd& end,
                                                FileContent& content) {
  Fd fd(::openat(end.folder.get(), end.name.c_str(),
                 O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failed("openat");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed("fstat");
  // The very file the walk ended at, not one put in its place since.
  if (info.st_dev != end.info.st_dev || info.st_ino != end.info.st_ino) {
    return refused("the file was replaced while it was opened");
  }
  // A device that goes by a terminal's numbers and is not one takes nothing.
  if (S_ISCHR(info.st_mode) &&
      device_kind(info.st_rdev) == DeviceKind::kTerminal &&
      ::isatty(fd.get()) == 0) {
    return refused(kOtherDevice);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const bool regular = S_ISREG(info.st_mode);
  if (regular) {
    // Another name of the file may be someone else's to keep.
    if (info.st_nlink > 1) {
      return refused("the folder takes no new file and the old one has " +
                     std::to_string(info.st_nlink) + " names");
    }
    // Runs at once take their turns: truncate, write and cut as one.
    if (auto locked = lock_whole_file(fd.get()); !locked) return locked;
    // The picture never carries set-id bits; where the runner may not drop
    // them, the kernel does on the first write.
    if ((info.st_mode & 07000) != 0)
      (void)::fchmod(fd.get(), info.st_mode & 0777);
    if (::ftruncate(fd.get(), 0) != 0) return failed("ftruncate");
  }
  if (auto written = content.write_to(fd.get()); !written) return written;
  if (regular) {
    if (auto whole = end_at_written_length(fd.get()); !whole) return whole;
  }
  if (const int error = fd.close(); error != 0) return failed(error, "close");
  return {};
}

// Gives the new file the old one's owner and group where the runner may,
// and the permission bits that go with what it could keep; a new file's
// bits where there was none or another user planted it.
std::expected<void, SystemError> take_over_rights(int fd, const PathEnd& end) {
  mode_t mode;
  if (!end.exists || planted_by_another(end)) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  } else {
    const struct stat& old = end.info;
    mode = old.st_mode & 0777;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return failed("fstat");
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
          now.st_uid == old.st_uid) {
        // What could be kept is read back below, whether this works or not.
        [[maybe_unused]] const int group_kept =
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      }
      if (::fstat(fd, &now) != 0) return failed("fstat");
      if (now.st_uid != old.st_uid) mode &= ~mode_t{022};
      if (now.st_gid != old.st_gid) mode &= ~mode_t{020};
    }
  }
  if (::fchmod(fd, mode) != 0) return failed("fchmod");
  return {};
}

constexpr int kNameTries = 100;

std::string temporary_name(const PathEnd& end) {
  std::string name(1, '.');
  name.append(end.name, 0, NAME_MAX - 14);
  name.push_back('.');
  name.append(random_suffix());
  return name;
}

// Gives the new file a random name in the folder: make(name) takes it
// (false with errno set when it could not), and the name is held for the
// signal handler meanwhile.  A clash is tried again with another name.
template <class Make>
std::expected<std::string, SystemError> claim_name(TemporaryGuard& guard,
                                                   const PathEnd& end,
                                                   std::string_view operation,
                                                   Make make) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name(end);
    guard.hold(end.folder.get(), name);
    if (make(name)) return name;
    guard.forget();
    if (errno != EEXIST || attempt == kNameTries) return failed(operation);
  }
}

// Links the unnamed file open as `fd` as `name` in `folder`: by its
// descriptor where the runner may (CAP_DAC_READ_SEARCH), else through
// /proc.  ENOENT when neither way is open.
bool link_unnamed(int fd, int folder, const std::string& name) {
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Why the new file did not take the old one's place.
struct NotReplaced {
  SystemError error;
  // The folder refuses the new file (its rights, or an append-only or
  // immutable folder): the old one may be written in place.
  bool folder_refuses = false;
  // An unnamed file was written but could not be given a name: a named
  // new file may still do.
  bool unnamed_unlinkable = false;
};

bool refused_by_folder(int error_number) {
  return error_number == EACCES || error_number == EPERM;
}

// Gives the unnamed new file open as `fd` a name in the end's folder: the
// end's own where nothing stands there (then ""), else a random one for the
// rename, which it returns.
std::expected<std::string, NotReplaced> link_new_file(TemporaryGuard& guard,
                                                      const PathEnd& end,
                                                      int fd) {
  const int folder = end.folder.get();
  int error_number = EEXIST;
  if (!end.exists) {
    if (link_unnamed(fd, folder, end.name)) return std::string();
    error_number = errno;
  }
  // Also where another run was quicker to the name.
  if (error_number == EEXIST) {
    auto claimed =
        claim_name(guard, end, "linkat", [&](const std::string& candidate) {
          return link_unnamed(fd, folder, candidate);
        });
    if (claimed) return std::move(*claimed);
    error_number = claimed.error().error_number;
  }
  return std::unexpected(NotReplaced{call_failure(error_number, "linkat"),
                                     false, error_number == ENOENT});
}

std::expected<void, NotReplaced> replace(const PathEnd& end,
                                         FileContent& content,
                                         ReplaceOptions options) {
  const int folder = end.folder.get();
  // A folder that takes no rename keeps every name it is given: that is
  // known before the new file gets one.  Where there is no old file, an
  // append-only folder still takes the new one under its own name.
  const FolderLocks locks = folder_locks(folder);
  if (locks.immutable || (locks.append_only && end.exists) ||
      folders_keeping_names().has(end.folder_info)) {
    return std::unexpected(NotReplaced{call_failure(EPERM, "renameat"), true});
  }
  TemporaryGuard guard;
  Fd fresh;
  bool named = false;
  bool name_kept = false;
  std::string name;
  struct stat made {};  // the new file, told apart from what else has a name
  auto discard = [&] {
    (void)fresh.close();
    if (named && ::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      name_kept = true;
      empty_kept_file(folder, name, made);
    }
    named = false;
    guard.forget();
  };
  // The new file, unnamed where the file system allows.
  if (options.unnamed_temporary) {
    fresh = Fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fresh.valid() && errno != EOPNOTSUPP && errno != EISDIR &&
        errno != EINVAL) {
      return std::unexpected(
          NotReplaced{call_failure(errno, "openat"), refused_by_folder(errno)});
    }
  }
  if (!fresh.valid()) {
    if (locks.append_only) {
      return std::unexpected(NotReplaced{call_failure(EPERM, "renameat")});
    }
    auto claimed =
        claim_name(guard, end, "openat", [&](const std::string& candidate) {
          fresh = Fd(::openat(
              folder, candidate.c_str(),
              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
          return fresh.valid();
        });
    if (!claimed) {
      const int error_number = claimed.error().error_number;
      return std::unexpected(NotReplaced{std::move(claimed.error()),
                                         refused_by_folder(error_number)});
    }
    name = std::move(*claimed);
    named = true;
  }
  auto done = [&]() -> std::expected<void, NotReplaced> {
    auto plain = [](SystemError error) {
      return std::unexpected(NotReplaced{std::move(error)});
    };
    if (::fstat(fresh.get(), &made) != 0)
      return plain(call_failure(errno, "fstat"));
    if (auto rights = take_over_rights(fresh.get(), end); !rights) {
      return plain(std::move(rights.error()));
    }
    if (auto written = content.write_to(fresh.get()); !written) {
      return plain(std::move(written.error()));
    }
    if (auto whole = end_at_written_length(fresh.get()); !whole) {
      return plain(std::move(whole.error()));
    }
    if (!named) {
      auto linked = link_new_file(guard, end, fresh.get());
      if (!linked) return std::unexpected(std::move(linked.error()));
      if (linked->empty()) {
        if (const int error = fresh.close(); error != 0) {
          return plain(call_failure(error, "close"));
        }
        return {};
      }
      name = std::move(*linked);
      named = true;
    }
    if (const int error = fresh.close(); error != 0) {
      return plain(call_failure(error, "close"));
    }
    if (::renameat(folder, name.c_str(), folder, end.name.c_str()) != 0) {
      return plain(call_failure(errno, "renameat"));
    }
    named = false;
    guard.forget();
    return {};
  }();
  if (!done) {
    discard();
    // A folder that keeps the names it is given refuses new files as an
    // append-only one does, whether or not its file system says so.
    if (name_kept) {
      folders_keeping_names().add(end.folder_info);
      done.error().folder_refuses = true;
    }
  }
  return done;
}

// The walk's end, checked for what is never written.
std::expected<PathEnd, SystemError> find_target(const std::string& path) {
  auto walked = walk_path(path);
  if (!walked) return walked;
  const PathEnd& end = *walked;
  if (!end.exists && end.through_link) return refused(kDangling);
  // A removed folder takes no file: said as the kernel says it for a name
  // there, not as the file system answers an unnamed file (EPERM on ext4).
  if (end.folder_info.st_nlink == 0) return failed(ENOENT, "openat");
  if (auto kernel = not_on_kernel_file_system(end.folder.get()); !kernel) {
    return std::unexpected(std::move(kernel.error()));
  }
  if (!end.exists) return walked;
  if (auto kernel = not_on_kernel_file_system(end.file.get()); !kernel) {
    return std::unexpected(std::move(kernel.error()));
  }
  if (S_ISBLK(end.info.st_mode)) return refused(kBlockDevice);
  if (S_ISCHR(end.info.st_mode) &&
      device_kind(end.info.st_rdev) == DeviceKind::kOther) {
    return refused(kOtherDevice);
  }
  return walked;
}

}  // namespace

std::expected<void, SystemError> replace_file(const std::string& path,
                                              FileContent& content,
                                              ReplaceOptions options) {
  auto found = find_target(path);
  if (!found) return std::unexpected(std::move(found.error()));
  const PathEnd& end = *found;
  if (end.exists && !S_ISREG(end.info.st_mode)) {
    if (S_ISFIFO(end.info.st_mode) && planted_by_another(end)) {
      return failed(EACCES, "openat");
    }
    return write_in_place(end, content);
  }
  auto replaced = replace(end, content, options);
  if (!replaced && replaced.error().unnamed_unlinkable) {
    options.unnamed_temporary = false;
    replaced = replace(end, content, options);
  }
  if (replaced) return {};
  if (!end.exists || !replaced.error().folder_refuses) {
    return std::unexpected(std::move(replaced.error().error));
  }
  // The folder will not take a new file, but the old file may still be
  // writable, as it is to a shell's redirection; not one that another user
  // planted in a shared folder, which the kernel's protection would refuse.
  if (planted_by_another(end)) return failed(EACCES, "openat");
  return write_in_place(end, content);
}

std::string describe_file_failure(const std::string& path,
                                  const SystemError& error) {
  const std::string shown = escape_text(path);
  if (error.kind == SystemError::Kind::kContent) {
    return "cannot encode " + shown + ": " + error.detail;
  }
  if (error.kind == SystemError::Kind::kLocked) {
    return shown + " is " + error.detail;
  }
  return "cannot write " + shown + ": " + reason_text(error);
}

bool leads_to_open_file(const std::string& path, int fd) {
  struct stat open {};
  if (::fstat(fd, &open) != 0 || S_ISCHR(open.st_mode)) return false;
  const auto end = walk_path(path);
  return end && end->exists && end->info.st_dev == open.st_dev &&
         end->info.st_ino == open.st_ino;
}

}  // namespace graph_loops
