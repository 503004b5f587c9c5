// Writing the picture file: the PNG encoding through libpng, and putting the
// file in place so that no reader ever sees half a picture.
//
// libpng reports errors by longjmp, so the code between setjmp and the end
// of the encoding holds no C++ objects that need destruction; the message
// travels out through a plain buffer.
#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "surface.hpp"

namespace graph_loops {

namespace {

// Where the encoder's bytes go: a descriptor, through a buffer of our own.
struct PngSink {
  int fd = -1;
  int error_number = 0;  // errno of the first failed write
  std::size_t used = 0;
  unsigned char buffer[1 << 16];

  bool drain() {
    const unsigned char* p = buffer;
    std::size_t left = used;
    while (left > 0) {
      const ssize_t done = ::write(fd, p, left);
      if (done < 0) {
        if (errno == EINTR) continue;
        error_number = errno;
        return false;
      }
      p += done;
      left -= static_cast<std::size_t>(done);
    }
    used = 0;
    return true;
  }
};

struct PngFailure {
  std::jmp_buf jump;
  char message[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  while (length > 0) {
    if (sink->used == sizeof sink->buffer && !sink->drain()) {
      png_error(png, "write failed");
    }
    const std::size_t take = std::min(length, sizeof sink->buffer - sink->used);
    std::memcpy(sink->buffer + sink->used, data, take);
    sink->used += take;
    data += take;
    length -= take;
  }
}

void on_png_flush(png_structp) {}

// 0 on success; otherwise `failure->message` says what went wrong (and
// `sink->error_number` is set when a write failed).
int encode(PngSink* sink, std::uint32_t width, std::uint32_t height,
           const std::uint8_t* pixels, PngFailure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure,
                                            on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(failure->message, sizeof failure->message,
                  "cannot set up the PNG encoder");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(failure->jump) != 0) {
    png_destroy_write_struct(&png, &info);
    if (info == nullptr) {
      std::snprintf(failure->message, sizeof failure->message,
                    "cannot set up the PNG encoder");
    }
    return 1;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  // The picture grows by 40 rows per summary line without limit.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Large flat areas: fast compression with the "up" filter keeps the save
  // quick and the file small.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels + stride * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (!sink->drain()) {
    std::snprintf(failure->message, sizeof failure->message, "write failed");
    return 1;
  }
  return 0;
}

// The temporary name of a picture being put in place, removed by the
// handler below if the run is stopped by a signal before the rename.
char g_temporary[PATH_MAX + 64];
volatile std::sig_atomic_t g_have_temporary = 0;

extern "C" void remove_temporary_and_die(int signal_number) {
  if (g_have_temporary) ::unlink(g_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds the handler above in place while a temporary name exists.
class TemporaryName {
 public:
  TemporaryName() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &action, &previous_[i]);
    }
  }
  ~TemporaryName() {
    forget();
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Makes `name` the name to remove on a signal; false when it is too long.
  bool hold(const std::string& name) {
    if (name.size() >= sizeof g_temporary) return false;
    g_have_temporary = 0;
    std::memcpy(g_temporary, name.c_str(), name.size() + 1);
    g_have_temporary = 1;
    return true;
  }
  void forget() { g_have_temporary = 0; }

 private:
  struct sigaction previous_[std::size(kStopSignals)];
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

// Follows symbolic links from `path` to the file they lead to (which need
// not exist).  Gives false with errno set on a loop or a failed lookup.
bool follow_links(std::string& path, struct stat& info, bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return false;
      exists = false;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) == sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string next(target, static_cast<std::size_t>(length));
    path = next.starts_with('/') ? next : directory_of(path) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

std::string failure_text(const std::string& path, int error_number) {
  return "cannot write " + path + ": " + std::strerror(error_number);
}

// Encodes into the open descriptor through `sink`; the error names `shown`.
std::expected<void, std::string> encode_to(PngSink* sink, int fd,
                                           const std::string& shown,
                                           std::uint32_t width,
                                           std::uint32_t height,
                                           const std::uint8_t* pixels) {
  sink->fd = fd;
  sink->used = 0;
  sink->error_number = 0;
  PngFailure failure{};
  if (encode(sink, width, height, pixels, &failure) == 0) return {};
  if (sink->error_number != 0) {
    return std::unexpected(failure_text(shown, sink->error_number));
  }
  return std::unexpected("cannot encode " + shown + ": " +
                         std::string(failure.message));
}

// A file that is not a regular one (a FIFO, a device) is written in place.
// The open never blocks: a FIFO without a reader fails at once.
std::expected<void, std::string> write_in_place(
    PngSink* sink, const std::string& file, const std::string& shown,
    std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure_text(shown, errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto written = encode_to(sink, fd, shown, width, height, pixels);
  if (::close(fd) != 0 && written) {
    return std::unexpected(failure_text(shown, errno));
  }
  return written;
}

// A new file beside the picture's, until it is renamed over it.  Its name,
// while it has one, is held in g_temporary.
struct NewFile {
  int fd = -1;
  bool named = false;

  // Closes and removes the file, on any way out but the rename.
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (named) ::unlink(g_temporary);
    named = false;
  }
};

std::expected<void, std::string> fill_and_rename(
    NewFile& fresh, TemporaryName& temporary, PngSink* sink,
    const std::string& directory, const std::string& file,
    const std::string& path, mode_t mode, std::uint32_t width,
    std::uint32_t height, const std::uint8_t* pixels) {
  if (::fchmod(fresh.fd, mode) != 0) {
    return std::unexpected(failure_text(path, errno));
  }
  if (auto written = encode_to(sink, fresh.fd, path, width, height, pixels);
      !written) {
    return written;
  }
  if (!fresh.named) {
    // The unnamed file gets a unique name of its own for the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fresh.fd);
    for (unsigned attempt = 0;; ++attempt) {
      const std::string name = directory + "/." + base_of(file) + "." +
                               std::to_string(::getpid()) + "." +
                               std::to_string(attempt);
      if (!temporary.hold(name)) {
        return std::unexpected(failure_text(path, ENAMETOOLONG));
      }
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, g_temporary,
                   AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fresh.fd, "", AT_FDCWD, g_temporary, AT_EMPTY_PATH) == 0) {
        fresh.named = true;
        break;
      }
      temporary.forget();
      if (errno != EEXIST || attempt > 100) {
        return std::unexpected(failure_text(path, errno));
      }
    }
  }
  const int fd = std::exchange(fresh.fd, -1);
  if (::close(fd) != 0) return std::unexpected(failure_text(path, errno));
  if (::rename(g_temporary, file.c_str()) != 0) {
    return std::unexpected(failure_text(path, errno));
  }
  fresh.named = false;
  temporary.forget();
  return {};
}

}  // namespace

std::expected<void, std::string> write_rgb_png(const std::string& path,
                                               std::uint32_t width,
                                               std::uint32_t height,
                                               const std::uint8_t* pixels) {
  // Everything the writing needs is had before a file is made.
  const auto sink = std::make_unique<PngSink>();
  std::string file = path;
  struct stat old {};
  bool exists = false;
  if (!follow_links(file, old, exists)) {
    return std::unexpected(failure_text(path, errno));
  }
  if (exists && S_ISDIR(old.st_mode)) {
    return std::unexpected(failure_text(path, EISDIR));
  }
  if (exists && !S_ISREG(old.st_mode)) {
    return write_in_place(sink.get(), file, path, width, height, pixels);
  }

  // A new file beside the old one, unseen until it is complete: then one
  // rename puts it in the old one's place.  An unnamed file (O_TMPFILE)
  // leaves nothing behind whatever stops the run; where the file system
  // has none, a unique name stands in and is removed on every way out.
  const std::string directory = directory_of(file);
  const mode_t mode = exists ? (old.st_mode & 07777) : [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  TemporaryName temporary;
  NewFile fresh;
  fresh.fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fresh.fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return std::unexpected(failure_text(path, errno));
    }
    if (!temporary.hold(directory + "/." + base_of(file) + ".XXXXXX")) {
      return std::unexpected(failure_text(path, ENAMETOOLONG));
    }
    fresh.fd = ::mkostemp(g_temporary, O_CLOEXEC);
    if (fresh.fd < 0) return std::unexpected(failure_text(path, errno));
    fresh.named = true;
  }
  try {
    auto done = fill_and_rename(fresh, temporary, sink.get(), directory, file,
                                path, mode, width, height, pixels);
    if (!done) fresh.discard();
    return done;
  } catch (...) {
    fresh.discard();
    throw;
  }
}

}  // namespace graph_loops
