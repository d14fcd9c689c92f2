#include "tools/common/wav_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/output_file.h"

namespace tools {

bool WriteWav(const std::string& path, const std::vector<int16_t>& stereo, uint32_t rate,
              std::string& error) {
  auto fail = [&](const std::string& why) {
    error = why;
    return false;
  };
  // The file is opened here, so that the system's reason for a failure is
  // known; libsndfile writes into its descriptor.
  std::string reason;
  tools::OutputFile out;
  if (!out.Open(path, reason)) return fail(reason);
  const int fd = fileno(out.file());
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) return fail(sf_strerror(nullptr));
  const sf_count_t frames = sf_count_t(stereo.size() / 2);
  errno = 0;
  const bool written = sf_writef_short(file, stereo.data(), frames) == frames;
  const int writeError = errno;
  const std::string libraryReason = sf_strerror(file);
  const bool closed = sf_close(file) == 0;
  const int closeError = errno;
  // Data that could not be written shows as a short regular file.
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const bool sized = !regular || status.st_size >= off_t(frames) * 4 + 44;
  if (!written) return fail(writeError ? std::strerror(writeError) : libraryReason);
  if (!closed) return fail(closeError ? std::strerror(closeError) : "cannot close the file");
  if (!sized) return fail(writeError ? std::strerror(writeError) : "the file came out short");
  return out.Commit(reason) || fail(reason);
}

}  // namespace tools
