/*
 * Turns each refresh of the emulated PC into bytes for the terminal, and the keys typed there into
 * commands or PC key presses. Present takes in size changes and stops, gives up early when the
 * picture is the one last shown, and drops the refresh when earlier bytes still wait or the byte
 * budget is spent. What passes is drawn into grid_ and sent as changed cells, or sent as an image.
 * The record of what was last shown changes only once a refresh has passed those gates, so a
 * dropped change is tried again at the next refresh.
 */
#include "apps/term/front_end.h"

#include <chrono>
#include <cstring>

namespace term {

namespace {

// Scan codes of the letters a to z on a US keyboard.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

}  // namespace

// Only single bytes and three-byte arrow sequences have codes of their own; an empty key, a longer
// sequence or a non-ASCII character becomes Escape, 0x011B.
uint16_t KeyToScanAscii(const std::string& key) {
  if (key.empty()) return 0x011B;
  const unsigned char c = static_cast<unsigned char>(key[0]);
  if (key.size() == 1) {
    if (c == 0x1b) return 0x011B;
    // Terminal::Enter turns ICRNL off, so Enter arrives as a carriage return; a line feed is taken
    // as the same key.
    if (c == '\r' || c == '\n') return 0x1C0D;
    if (c == 0x7f || c == 0x08) return 0x0E08;
    if (c == '\t') return 0x0F09;
    if (c >= 'a' && c <= 'z') return uint16_t(kLetterScan[c - 'a'] << 8 | c);
    // A capital keeps its letter's scan code and differs only in the low byte: a is 0x1E61, A is
    // 0x1E41.
    if (c >= 'A' && c <= 'Z') return uint16_t(kLetterScan[c - 'A'] << 8 | c);
    // The digit row's scan codes start at 2, so 1 gives 0x0231 and 9 gives 0x0A39. 0 comes after 9
    // on the keyboard and needs its own line.
    if (c >= '1' && c <= '9') return uint16_t((c - '1' + 2) << 8 | c);
    if (c == '0') return 0x0B30;
    if (c == ' ') return 0x3920;
    if (c < 0x80) return c;
    return 0x011B;
  }
  // Terminals send arrows as ESC [ A or ESC O A, depending on their cursor key mode. The low byte
  // stays 0 because arrows have no ASCII character.
  if (c == 0x1b && key.size() == 3 && (key[1] == '[' || key[1] == 'O')) {
    switch (key[2]) {
      case 'A':
        return 0x4800;
      case 'B':
        return 0x5000;
      case 'C':
        return 0x4D00;
      case 'D':
        return 0x4B00;
      default:
        break;
    }
  }
  return 0x011B;
}

// The burst is a quarter second of the rate: 1200000 bytes a second allow 300000 at once. columns_
// is still 0 here, so UpdateSize sees a change and Configure runs before the first Present.
TermFrontEnd::TermFrontEnd(Terminal& terminal, const Look& look, char** environment)
    : terminal_(terminal),
      look_(look),
      environment_(environment),
      budget_(look.rate, look.rate / 4) {
  UpdateSize();
}

double TermFrontEnd::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TermFrontEnd::UpdateSize() {
  int columns = columns_, rows = rows_, cellWidth = 0, cellHeight = 0;
  if (!terminal_.Size(columns, rows, cellWidth, cellHeight)) {
    // A failed query keeps the size already known; only the first one falls back to 80 x 24.
    if (columns_ > 0) return false;
    columns = 80;
    rows = 24;
  }
  if (cellWidth <= 0 || cellHeight <= 0) {
    cellWidth = 10;
    cellHeight = 20;
  }
  const bool changed =
      columns != columns_ || rows != rows_ || cellWidth != cellWidth_ || cellHeight != cellHeight_;
  columns_ = columns;
  rows_ = rows;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  if (changed) Configure();
  return changed;
}

// Resizing blanks grid_, so it no longer matches the terminal: the writer must forget what it
// sent, and redraw_ gets the next refresh past the unchanged check.
void TermFrontEnd::Configure() {
  const Area area = PictureArea(columns_, rows_);
  std::string error;
  canvasOk_ = canvas_.Configure(area, look_.colors, look_.pixels, look_.symbols, cellWidth_,
                                cellHeight_, environment_, error);
  grid_.Resize(columns_, rows_);
  writer_.Invalidate();
  redraw_ = true;
}

void TermFrontEnd::Present(pc::Machine& machine, pc::Nanoseconds t) {
  // exchange clears the flag before the work starts, so a signal that arrives meanwhile sets it
  // again for the next refresh.
  if (resized.exchange(false)) UpdateSize();
  if (continued.exchange(false)) {
    // Back from a stop: the screen was cleared; it is drawn whole again.
    UpdateSize();
    writer_.Invalidate();
    redraw_ = true;
  }
  // A refresh goes out only when the last one has: one that would wait
  // for the link is dropped, never sent late.
  if (!terminal_.Flush()) return;
  const pc::Vga& vga = machine.vga();
  const bool text = vga.IsTextMode();
  if (text) {
    const pc::Vga::TextKey key = vga.TextKeyAt(t);
    // A text screen is compared by its key, which saves rendering it; a graphics screen has to be
    // rendered before its pixels can be compared.
    if (!redraw_ && shownText_ && key == shownKey_) return;
    // Flush also returns true when the terminal had no room for everything, so Pending is asked
    // separately.
    if (terminal_.Pending() > 0 || !budget_.Allows(Seconds())) {
      ++dropped_;
      return;
    }
    vga.RenderInto(picture_, t);
    shownKey_ = key;
  } else {
    vga.RenderInto(picture_, t);
    if (!redraw_ && !shownText_ && picture_.pixels == shown_.pixels) return;
    if (terminal_.Pending() > 0 || !budget_.Allows(Seconds())) {
      ++dropped_;
      return;
    }
    shown_.width = picture_.width;
    shown_.height = picture_.height;
    shown_.pixels = picture_.pixels;
  }
  bytes_.clear();
  if (text || canvas_.pixels() == PixelMode::kSymbols) {
    if (text != shownText_) {
      // A new mode: the screen starts blank.
      for (Cell& cell : grid_.cells) cell = Cell{};
    }
    if (text) {
      const Area area = CentredArea(columns_, rows_, vga.Columns(), vga.Rows());
      if (vga.Columns() > columns_ || vga.Rows() > rows_) {
        // The smallest size is the one with the fewest cells: 70 x 20 (1400) replaces 60 x 24
        // (1440).
        if (!cutOff_ || columns_ * rows_ < cutColumns_ * cutRows_) {
          cutColumns_ = columns_;
          cutRows_ = rows_;
        }
        cutOff_ = true;
      }
      TextScreenCells(vga, picture_, look_.colors, grid_, area.left, area.top);
    } else if (canvasOk_) {
      canvas_.Draw(picture_, grid_);
    }
    writer_.Write(grid_, look_.colors, bytes_);
    // A second writer, made to forget its state each time, produces the full screen just to count
    // its bytes; they are never queued.
    if (look_.countWhole) {
      whole_.Invalidate();
      wholeText_.clear();
      whole_.Write(grid_, look_.colors, wholeText_);
      wholeBytes_ += wholeText_.size();
    }
  } else {
    // An image: the screen cleared on a change, the image at its place.
    if (redraw_ || text != shownText_) bytes_ += "\x1b[0m\x1b[H\x1b[2J";
    const Area& area = canvas_.area();
    // Terminal positions count from 1: top 2 and left 5 become row 3, column 6.
    bytes_ += "\x1b[" + std::to_string(area.top + 1) + ";" + std::to_string(area.left + 1) + "H";
    canvas_.DrawImage(picture_, bytes_);
    // The image went past the cell writer, so its idea of the screen no longer holds.
    writer_.Invalidate();
    wholeBytes_ += bytes_.size();
  }
  shownText_ = text;
  redraw_ = false;
  // This may take the bucket below zero: 400000 bytes from a full 300000 leave -100000, which at
  // 1200000 a second blocks refreshes for about 83 ms.
  budget_.Spend(bytes_.size());
  terminal_.Queue(bytes_);
  terminal_.Flush();
  ++sent_;
}

void TermFrontEnd::Serve(host::LivePc& pc) {
  terminal_.Flush();
  // The flags are only read here; Present is what clears them.
  if (resized.load() || continued.load()) pc.PresentNow();
  std::string key;
  while (terminal_.ReadKey(key)) {
    if (key == "q" || key == "Q" || key == "\x03") {
      pc.RequestClose();
    } else if (key == " ") {
      pc.TogglePause();
    } else if (key == ".") {
      pc.StepRefresh();
    } else {
      pc.PressKey(KeyToScanAscii(key));
    }
  }
  // The signal handlers only set a flag, and a failed write only marks the terminal lost; both
  // become a request to close here.
  if (endRequested.load() || terminal_.Lost()) pc.RequestClose();
}

}  // namespace term
