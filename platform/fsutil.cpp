/*
 * Wraps POSIX calls for the current folder, canonical paths, the running program's own path and
 * the data files found relative to it, and maps errno values onto the platform's error codes.
 * Every path function reports failure as an empty string, not an error.
 */
#include "platform/fsutil.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/locale_texts.h"

namespace platform {

std::string CurrentDir() {
  // getcwd with a null buffer allocates one of the needed size, which the unique_ptr hands to
  // free; a null result (failure) gives "".
  std::unique_ptr<char, decltype(&free)> p(getcwd(nullptr, 0), &free);
  return p ? std::string(p.get()) : std::string();
}

bool ChangeDir(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string ShortPath(const std::string& path) {
  const std::string target = path.empty() ? std::string(".") : path;
  // realpath resolves links and "..", and fails on a path that does not exist, giving "".
  std::unique_ptr<char, decltype(&free)> p(realpath(target.c_str(), nullptr), &free);
  return p ? std::string(p.get()) : std::string();
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  // readlink returns a byte count and writes no NUL, so the string is built from exactly n bytes;
  // an error (-1) gives "".
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string InstalledDataFile(const std::string& name) {
  const std::string exe = ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // Keeps the trailing slash of the program's folder, so "/x/bin/prog" gives "/x/bin/" +
  // VELORN_DATA_FROM_BIN + "/" + name; only a regular file is returned.
  const std::string path = exe.substr(0, slash + 1) + VELORN_DATA_FROM_BIN + "/" + name;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

int ErrnoToCode(int err) {
  using namespace platform::locale;
  // Several errno values share one code; any value not listed becomes FileSystemError.
  switch (err) {
    case 0: return NoError;
    case ENOENT: return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP: return AccessDenied;
    case ENOMEM: return NoMemory;
    case ENODEV:
    case ENXIO: return BadDrive;
    case EBUSY:
    case EWOULDBLOCK: return SharingViolation;
    default: return FileSystemError;
  }
}

}  // namespace platform
