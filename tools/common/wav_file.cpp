#include "tools/common/wav_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

bool WriteWav(const std::string& path, const std::vector<int16_t>& stereo, uint32_t rate,
              std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = reason;
    return false;
  };
  // The file is opened here, so that the system's reason for a failure is
  // known; libsndfile writes into it and closes it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file) {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    return fail(reason);
  }
  const sf_count_t frames = sf_count_t(stereo.size() / 2);
  errno = 0;
  const bool written = sf_writef_short(file, stereo.data(), frames) == frames;
  const int writeError = errno;
  const std::string libraryReason = sf_strerror(file);
  // Data that could not be written shows as a short file.
  struct stat status {};
  const bool sized = fstat(fd, &status) == 0 && status.st_size >= off_t(frames) * 4;
  const bool closed = sf_close(file) == 0;
  if (!written) return fail(writeError ? std::strerror(writeError) : libraryReason);
  if (!sized) return fail("the file came out short");
  if (!closed) return fail("cannot close the file");
  return true;
}

}  // namespace host
