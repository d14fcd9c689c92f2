#include "tools/common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tools {

void IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

namespace {

// A name beside the target that no other writer in this or another process
// takes: a dot, the target's name, the process and a counter.
std::string HiddenName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + "." + name + ".part-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  Abandon();
  target_ = path;
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  const bool inPlace = exists && !S_ISREG(info.st_mode);
  if (inPlace && S_ISDIR(info.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  // A link to a file: the file it leads to is replaced, not the link.
  if (exists && !inPlace) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  temporary_ = inPlace ? std::string() : HiddenName(target_);
  const int fd = inPlace ? open(path.c_str(), O_WRONLY | O_CLOEXEC)
                         : open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    temporary_.clear();
    return false;
  }
  // A file replaced keeps its permissions.
  if (exists && !inPlace) fchmod(fd, info.st_mode & 07777);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error = std::strerror(errno);
    close(fd);
    Abandon();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& error, int writeError) {
  if (!file_) {
    error = std::strerror(EBADF);
    return false;
  }
  int failure = writeError;
  if (std::fflush(file_) != 0 && !failure) failure = errno;
  if (std::ferror(file_) && !failure) failure = EIO;
  if (std::fclose(file_) != 0 && !failure) failure = errno;
  file_ = nullptr;
  if (!failure && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    failure = errno;
  }
  if (failure) {
    error = std::strerror(failure);
    Abandon();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

bool FlushStandardOutput(const char* program) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int code = errno ? errno : EIO;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(code));
  return false;
}

}  // namespace tools
