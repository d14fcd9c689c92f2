// The terminal the show runs in: its modes set and given back, its size,
// its keys, and a writer that never blocks the show.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace term {

// Set by the signal handlers: SIGINT, SIGTERM, SIGHUP ask to end, SIGWINCH
// says the size changed.
extern std::atomic<bool> endRequested;
extern std::atomic<bool> resized;
extern std::atomic<int> endSignal;  // the signal that asked to end, 0 if none
// Set after the program was stopped (Ctrl+Z, SIGTSTP) and continued: the
// screen is to be drawn whole again.
extern std::atomic<bool> continued;
void HandleSignals();

// Bytes a refresh may send, as a rate: a bucket that fills at `rate` bytes
// a second up to `burst`; a refresh goes out only while the bucket is not
// empty, and what it sent is taken out (the bucket may go below zero, which
// holds off the refreshes after it). Rate 0: no limit.
class OutputBudget {
 public:
  OutputBudget(double rate, double burst) : rate_(rate), burst_(burst), level_(burst) {}
  // Seconds on any steady clock.
  bool Allows(double now);
  void Spend(size_t bytes) { level_ -= double(bytes); }
  double rate() const { return rate_; }

 private:
  double rate_, burst_, level_;
  double last_ = -1;
};

class Terminal {
 public:
  // Standard output must be a terminal; false with the reason otherwise.
  bool Open(std::string& error);
  ~Terminal() { Restore(); }

  // Alternate screen, cursor hidden, keys one by one without echo.
  void Enter();
  // Everything as it was: colours, cursor, main screen, the keyboard's
  // mode. Safe to call more than once, and after the terminal went away
  // (it never waits more than half a second for it).
  void Restore();

  bool Size(int& columns, int& rows, int& cellWidth, int& cellHeight) const;

  // The bytes waiting to go out, and a try to send them without waiting.
  // False once the terminal went away (a write failed other than for want
  // of room).
  void Queue(const std::string& bytes) { pending_.append(bytes, 0, std::string::npos); }
  bool Flush();
  size_t Pending() const { return pending_.size() - sent_; }
  // Waits until everything queued went out or the time ran out.
  bool Drain(int milliseconds);
  uint64_t BytesWritten() const { return written_; }
  bool Lost() const { return lost_; }

  // A key typed, if one is waiting: its bytes (an escape sequence whole
  // when it came in one read).
  bool ReadKey(std::string& key);

 private:
  int out_ = -1;  // the terminal, opened again: non-blocking without
                  // changing standard output's own flags
  int in_ = -1;   // standard input when it is a terminal
  friend void OnStop(int);
  bool entered_ = false, inSaved_ = false, lost_ = false;
  termios savedIn_{}, rawIn_{};
  std::string pending_;
  size_t sent_ = 0;
  uint64_t written_ = 0;
  std::string keys_;
};

}  // namespace term
