#include "tools/capture/place.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <utility>

namespace capture {

namespace fs = std::filesystem;

namespace {

constexpr char kLockName[] = ".capture-lock";
constexpr char kPreviousName[] = "previous";

std::string Reason(const std::error_code& code) {
  return code ? ": " + code.message() : "";
}

}  // namespace

bool OutputDirectory::Make(const fs::path& directory, std::string& error) {
  made_.clear();
  std::error_code code;
  // The parents that are missing, nearest the root last.
  for (fs::path p = directory; !p.empty() && !fs::exists(fs::symlink_status(p, code));
       p = p.parent_path()) {
    made_.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(directory, code);
  if (code || !fs::is_directory(directory, code)) {
    error = "cannot create the output directory " + directory.string() + Reason(code);
    Unmake();
    return false;
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into the output directory " + directory.string();
    Unmake();
    return false;
  }
  return true;
}

void OutputDirectory::Unmake() {
  for (const fs::path& p : made_) {
    if (rmdir(p.c_str()) != 0) break;
  }
  made_.clear();
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

bool DirectoryLock::Acquire(const fs::path& directory, std::string& error) {
  path_ = directory / kLockName;
  // The file may be taken away by the capture that held it between this
  // open and the lock: then the lock is on a file without a name, and the
  // open is tried again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = "cannot create " + path_.string() + ": " + std::strerror(errno);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      close(fd);
      error = code == EWOULDBLOCK ? "another capture is writing into " + directory.string() +
                                        "; wait for it to end or choose another --out"
                                  : "cannot lock " + path_.string() + ": " + std::strerror(code);
      return false;
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return true;
    }
    close(fd);
  }
  error = "cannot lock " + path_.string() + ": it keeps being replaced";
  return false;
}

void DirectoryLock::Release() {
  if (fd_ < 0) return;
  // Taken away while still held, so that no other capture locks this file
  // in between (it finds the name gone and opens a new one).
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

namespace {

// The moves done so far, to be undone in reverse if a later one fails.
class Moves {
 public:
  bool Move(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code code;
    fs::rename(from, to, code);
    if (code) {
      error = "cannot move " + from.string() + " to " + to.string() + ": " + code.message();
      return false;
    }
    done_.emplace_back(from, to);
    return true;
  }
  void Undo() {
    std::error_code code;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it)
      fs::rename(it->second, it->first, code);
    done_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

// The names in a directory, sorted; false with a reason when it cannot be
// read.
bool Names(const fs::path& directory, const std::regex* pattern, std::vector<fs::path>& names,
           std::string& error) {
  std::error_code code;
  fs::directory_iterator it(directory, code), end;
  for (; !code && it != end; it.increment(code)) {
    const fs::path name = it->path().filename();
    if (!pattern || std::regex_match(name.string(), *pattern)) names.push_back(name);
  }
  if (code) {
    error = "cannot read " + directory.string() + ": " + code.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

// A target a file can be moved to: absent, or a file or link (replaced),
// on the partial directory's file system.
bool FileTarget(const fs::path& target, std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(target, code);
  if (code && code != std::errc::no_such_file_or_directory) {
    error = "cannot use " + target.string() + ": " + code.message();
    return false;
  }
  if (fs::is_directory(status)) {
    error = "cannot replace " + target.string() + ": a directory of that name is in the way";
    return false;
  }
  return true;
}

// DIR/frames: a directory on the same file system as the partial one (its
// pictures are moved, not copied), or absent; the earlier pictures in it.
bool FramesTarget(const fs::path& partial, const fs::path& target, std::vector<fs::path>& earlier,
                  std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::status(target, code);
  if (!fs::exists(status)) {
    if (code && code != std::errc::no_such_file_or_directory) {
      error = "cannot use " + target.string() + ": " + code.message();
      return false;
    }
    if (fs::is_symlink(fs::symlink_status(target, code))) {
      error = "cannot use " + target.string() + ": a link to nothing";
      return false;
    }
    return true;
  }
  if (!fs::is_directory(status)) {
    error = "cannot use " + target.string() + ": a file of that name is in the way";
    return false;
  }
  struct stat from {
  }, to{};
  if (stat(partial.c_str(), &from) != 0 || stat(target.c_str(), &to) != 0 ||
      from.st_dev != to.st_dev) {
    error = "cannot use " + target.string() + ": it lies on another file system";
    return false;
  }
  if (access(target.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into " + target.string();
    return false;
  }
  static const std::regex kName("[0-9]{6}\\.png");
  return Names(target, &kName, earlier, error);
}

}  // namespace

bool MoveIntoPlace(const fs::path& partial, const fs::path& directory, bool frames,
                   const std::vector<std::string>& files, std::string& error) {
  // Every target first: nothing moves unless all can be written.
  std::vector<fs::path> earlier, pictures;
  const fs::path framesTarget = directory / "frames";
  if (frames && (!FramesTarget(partial, framesTarget, earlier, error) ||
                 !Names(partial / "frames", nullptr, pictures, error))) {
    return false;
  }
  for (const std::string& name : files) {
    if (!FileTarget(directory / name, error)) return false;
  }
  const fs::path previous = partial / kPreviousName;
  std::error_code code;
  fs::create_directories(previous / "frames", code);
  if (code) {
    error = "cannot create " + (previous / "frames").string() + ": " + code.message();
    return false;
  }
  Moves moves;
  bool madeFrames = false;
  auto fail = [&] {
    moves.Undo();
    if (madeFrames) rmdir(framesTarget.c_str());
    return false;
  };
  if (frames) {
    madeFrames = fs::create_directory(framesTarget, code);
    if (code || !fs::is_directory(framesTarget, code)) {
      error = "cannot create " + framesTarget.string() + Reason(code);
      return false;
    }
    for (const fs::path& name : earlier) {
      if (!moves.Move(framesTarget / name, previous / "frames" / name, error)) return fail();
    }
    for (const fs::path& name : pictures) {
      if (!moves.Move(partial / "frames" / name, framesTarget / name, error)) return fail();
    }
  }
  for (const std::string& name : files) {
    const fs::path target = directory / name;
    if (fs::exists(fs::symlink_status(target, code)) &&
        !moves.Move(target, previous / name, error)) {
      return fail();
    }
    if (!moves.Move(partial / name, target, error)) return fail();
  }
  return true;
}

}  // namespace capture
