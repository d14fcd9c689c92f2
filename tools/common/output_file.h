// Files the host tools write, whole or not at all: the bytes go to a hidden
// file beside the target, which takes the target's name only once every byte
// is written and closed; a failure takes the hidden file away. A target that
// exists and is not a regular file (/dev/null, a terminal, a pipe) is written
// in place; a link to a regular file has the file it leads to replaced, and a
// replaced file keeps its permissions. Writes past the file size limit or to
// a reader that has gone come back as errors (EFBIG, EPIPE) once
// IgnoreWriteSignals has run.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

// SIGPIPE and SIGXFSZ no longer end the program: the write that meets them
// fails with EPIPE or EFBIG and is reported like any other.
void IgnoreWriteSignals();

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the hidden file (or the target itself, see above); false with the
  // system's reason.
  bool Open(const std::string& path, std::string& error);
  // The open file, for writing; nullptr before Open.
  FILE* file() const { return file_; }
  // Flushes and closes the file and gives it the target's name; false with
  // the system's reason (the first failed write's, when there was one), the
  // hidden file taken away. `writeError` is an errno the writer met, or 0.
  bool Commit(std::string& error, int writeError = 0);
  // Closes and takes the hidden file away (the destructor does it too).
  void Abandon();

 private:
  std::string target_, temporary_;
  FILE* file_ = nullptr;
};

// Flushes standard output; false with one line on standard error
// ("PROGRAM: cannot write to standard output: REASON") when its bytes could
// not be written.
bool FlushStandardOutput(const char* program);

}  // namespace tools
