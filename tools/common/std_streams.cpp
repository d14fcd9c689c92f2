#include "tools/common/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

bool OpenStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: every lower one is open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    const int error = errno;
    if (opened >= 0) close(opened);
    if (fcntl(2, F_GETFD) != -1) {
      const char* reason = opened >= 0 ? "descriptor out of order" : std::strerror(error);
      const char prefix[] = "cannot open /dev/null for a closed standard stream: ";
      ssize_t ignored = write(2, prefix, sizeof prefix - 1);
      ignored = write(2, reason, std::strlen(reason));
      ignored = write(2, "\n", 1);
      (void)ignored;
    }
    return false;
  }
  return true;
}

}  // namespace tools
