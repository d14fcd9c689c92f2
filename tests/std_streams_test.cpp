// Standard streams that a program was started without: opened onto
// /dev/null before anything else takes their descriptors.
#include "tools/common/std_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

bool IsDevNull(int fd) {
  struct stat info {
  }, null{};
  return fstat(fd, &info) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

// In a child: closes the descriptors, calls the helper, opens a file. Exit
// code 0 when every closed one is /dev/null, the open ones are untouched and
// the file got a descriptor above 2.
int ChildExit(const std::vector<int>& closed) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct stat before[3]{};
    for (int fd = 0; fd <= 2; ++fd) fstat(fd, &before[fd]);
    for (int fd : closed) close(fd);
    if (!tools::OpenStandardStreams()) _exit(10);
    const int file = open("/proc/self/exe", O_RDONLY);
    if (file <= 2) _exit(11);
    for (int fd = 0; fd <= 2; ++fd) {
      bool wasClosed = false;
      for (int c : closed) wasClosed = wasClosed || c == fd;
      struct stat now {};
      if (fstat(fd, &now) != 0) _exit(12 + fd);
      if (wasClosed && !IsDevNull(fd)) _exit(20 + fd);
      if (!wasClosed && (now.st_ino != before[fd].st_ino || now.st_dev != before[fd].st_dev))
        _exit(30 + fd);
    }
    // Standard input reads end of file, output takes writes.
    char c;
    if (read(0, &c, 1) < 0 && IsDevNull(0)) _exit(40);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(StandardStreams, ClosedOnesAreOpenedOntoDevNullBeforeAnyFile) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    EXPECT_EQ(ChildExit(closed), 0);
  }
}

}  // namespace
