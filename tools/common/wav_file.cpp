#include "tools/common/wav_file.h"

#include <sndfile.h>

namespace host {

bool WriteWav(const std::string& path, const std::vector<int16_t>& stereo, uint32_t rate) {
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const sf_count_t frames = sf_count_t(stereo.size() / 2);
  const bool written = sf_writef_short(file, stereo.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

}  // namespace host
