// The capture's output directory: made when missing (and taken away again
// when the capture fails), locked while a capture writes into it, and the
// finished files moved in from the partial directory all together or not at
// all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace capture {

// The directory and the parents of it that did not exist before.
class OutputDirectory {
 public:
  // Makes the directory and checks that it can be written into; false with
  // a one-line reason.
  bool Make(const std::filesystem::path& directory, std::string& error);
  // Takes away the directories Make made, while they are empty.
  void Unmake();

 private:
  std::vector<std::filesystem::path> made_;
};

// An exclusive lock on DIR/.capture-lock while the capture writes: a
// second capture into the directory is refused. The lock goes with the
// process however it ends; Release takes the file away.
class DirectoryLock {
 public:
  ~DirectoryLock();
  // False with a one-line reason when another capture holds the lock or
  // the file cannot be made.
  bool Acquire(const std::filesystem::path& directory, std::string& error);
  void Release();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Moves the complete files from the partial directory into the directory:
// `files` by name, and with `frames` the pictures of partial/frames into
// DIR/frames, where the earlier capture's pictures (NNNNNN.png, nothing
// else) make way for them. Every target is checked first; the files they
// replace are kept under the partial directory until all are in, and put
// back if a move fails. False with a one-line reason, the directory as it
// was.
bool MoveIntoPlace(const std::filesystem::path& partial, const std::filesystem::path& directory,
                   bool frames, const std::vector<std::string>& files, std::string& error);

}  // namespace capture
