#include "apps/term/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace term {

std::atomic<bool> endRequested{false};
std::atomic<bool> resized{false};
std::atomic<int> endSignal{0};
std::atomic<bool> continued{false};

namespace {

// The terminal taken over, for the stop signal's handler.
std::atomic<Terminal*> current{nullptr};

constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
// CAN first: it ends a sequence the program may have been cut off in.
constexpr char kRestoreSequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

extern "C" void OnEnd(int signal) {
  endSignal.store(signal);
  endRequested.store(true);
}

extern "C" void OnResize(int) {
  resized.store(true);
}

}  // namespace

// Ctrl+Z: the terminal is given back before the program stops, and taken
// over again when it continues (only what is async-signal-safe: write,
// tcsetattr, sigaction, sigprocmask, raise).
void OnStop(int) {
  const int saved = errno;
  Terminal* terminal = current.load();
  if (terminal && terminal->out_ >= 0) {
    [[maybe_unused]] ssize_t n =
        write(terminal->out_, kRestoreSequence, sizeof kRestoreSequence - 1);
    if (terminal->inSaved_) tcsetattr(terminal->in_, TCSANOW, &terminal->savedIn_);
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued.
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  if (terminal && terminal->out_ >= 0) {
    if (terminal->inSaved_) tcsetattr(terminal->in_, TCSANOW, &terminal->rawIn_);
    [[maybe_unused]] ssize_t n = write(terminal->out_, kEnterSequence, sizeof kEnterSequence - 1);
  }
  continued.store(true);
  errno = saved;
}

void HandleSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEnd;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  // A closed terminal or pipe shows as a failed write, not as a signal.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

bool OutputBudget::Allows(double now) {
  if (rate_ <= 0) return true;
  if (last_ >= 0) level_ = std::min(burst_, level_ + (now - last_) * rate_);
  last_ = now;
  return level_ > 0;
}

bool Terminal::Open(std::string& error) {
  if (!isatty(STDOUT_FILENO)) {
    error = "standard output is not a terminal";
    return false;
  }
  const char* name = ttyname(STDOUT_FILENO);
  if (name) out_ = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out_ < 0) {
    error = std::string("the terminal cannot be opened for writing (") + std::strerror(errno) + ")";
    return false;
  }
  if (isatty(STDIN_FILENO)) in_ = STDIN_FILENO;
  return true;
}

void Terminal::Enter() {
  if (in_ >= 0 && tcgetattr(in_, &savedIn_) == 0) {
    inSaved_ = true;
    termios raw = savedIn_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    rawIn_ = raw;
    tcsetattr(in_, TCSANOW, &raw);
  }
  // Alternate screen, cursor hidden, auto-wrap off, screen cleared.
  Queue(kEnterSequence);
  entered_ = true;
  Flush();
  current.store(this);
}

void Terminal::Restore() {
  current.store(nullptr);
  if (entered_) {
    entered_ = false;
    // What is still queued goes out first, for a moment; the rest is
    // dropped, and a CAN ends a sequence that was cut off.
    if (!Drain(300)) {
      pending_.clear();
      sent_ = 0;
    }
    Queue(kRestoreSequence);
    Drain(500);
  }
  if (inSaved_) {
    inSaved_ = false;
    tcsetattr(in_, TCSANOW, &savedIn_);
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
}

bool Terminal::Size(int& columns, int& rows, int& cellWidth, int& cellHeight) const {
  winsize size{};
  if (out_ < 0 || ioctl(out_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return false;
  columns = size.ws_col;
  rows = size.ws_row;
  cellWidth = size.ws_xpixel ? size.ws_xpixel / size.ws_col : 0;
  cellHeight = size.ws_ypixel ? size.ws_ypixel / size.ws_row : 0;
  return true;
}

bool Terminal::Flush() {
  while (!lost_ && out_ >= 0 && sent_ < pending_.size()) {
    const ssize_t n = write(out_, pending_.data() + sent_, pending_.size() - sent_);
    if (n > 0) {
      sent_ += size_t(n);
      written_ += uint64_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      lost_ = true;
    }
  }
  if (sent_ == pending_.size()) {
    pending_.clear();
    sent_ = 0;
  }
  return !lost_;
}

bool Terminal::Drain(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (Flush() && Pending() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{out_, POLLOUT, 0};
    poll(&wait, 1, int(std::min<int64_t>(left.count(), 50)));
  }
  return !lost_;
}

bool Terminal::ReadKey(std::string& key) {
  if (in_ < 0) return false;
  if (keys_.empty()) {
    pollfd wait{in_, POLLIN, 0};
    if (poll(&wait, 1, 0) <= 0 || !(wait.revents & POLLIN)) return false;
    char buffer[64];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n <= 0) {
      // End of input (the terminal went away): no more keys.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) in_ = -1;
      return false;
    }
    keys_.assign(buffer, size_t(n));
  }
  // One key: an escape sequence up to its final byte, or one UTF-8
  // character, or one byte.
  size_t length = 1;
  const unsigned char first = static_cast<unsigned char>(keys_[0]);
  if (first == 0x1b && keys_.size() > 1 && (keys_[1] == '[' || keys_[1] == 'O')) {
    length = 2;
    while (length < keys_.size()) {
      const unsigned char c = static_cast<unsigned char>(keys_[length++]);
      if (c >= 0x40 && c <= 0x7e && !(keys_[1] == 'O' && length == 2)) break;
    }
  } else if (first >= 0xC0) {
    while (length < keys_.size() && (static_cast<unsigned char>(keys_[length]) & 0xC0) == 0x80)
      ++length;
  }
  key = keys_.substr(0, length);
  keys_.erase(0, length);
  return true;
}

}  // namespace term
