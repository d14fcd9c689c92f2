// The live window's own drawing on a virtual X display, with no GPU: where
// the X server enlarges the picture across (X RENDER) and where the window's
// surface serves, the window holds exactly the sharp scaler's pixels in the
// 4:3 frame and black around it; a changed frame, palette, text screen or
// picture is presented without a heap allocation, and so is the study
// overlay.

#include <SDL.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "apps/live/overlay.h"
#include "apps/live/presenter.h"
#include "apps/live/sharp_scale.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "tests/live/live_support.h"
#include "tests/support/noise_picture.h"

// Last: Xlib (also through SDL_syswm.h) defines names such as None and
// Bool as macros.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The heap allocations this thread makes while counting is on: malloc,
// calloc and realloc of this program stand before the C library's for every
// library in it (SDL, Xlib included). Those that Xlib and XCB make for
// themselves are counted apart: every reply of the display server (such as
// the one that tells the server has done a frame's requests, so is done
// reading its buffer) comes in a reply buffer of their own, made as XCB
// reads it in. Not under the address and thread sanitizers,
// whose own allocators those are.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVAKIRULO_NO_MALLOC_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVAKIRULO_NO_MALLOC_COUNT 1
#endif
#endif

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0, xAllocations = 0;

// The code of the X client libraries, found before counting starts.
struct Range {
  uintptr_t start, end;
};
Range xCode[16];
int xRanges = 0;

int NoteXCode(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  if (!std::strstr(name, "libX11.so") && !std::strstr(name, "libxcb.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum && xRanges < 16; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || !(header.p_flags & PF_X)) continue;
    const uintptr_t start = info->dlpi_addr + header.p_vaddr;
    xCode[xRanges++] = {start, start + header.p_memsz};
  }
  return 0;
}

[[maybe_unused]] void Note(const void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < xRanges; ++i) {
    if (at >= xCode[i].start && at < xCode[i].end) {
      ++xAllocations;
      return;
    }
  }
  ++allocations;
}
}  // namespace

#if !defined(TAVAKIRULO_NO_MALLOC_COUNT)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* malloc(size_t size) noexcept {
  if (counting) Note(__builtin_return_address(0));
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  if (counting) Note(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
  if (counting) Note(__builtin_return_address(0));
  return __libc_realloc(block, size);
}
}
#endif

namespace {

using namespace live_test;

// Heap allocations made by what runs between its construction and Count(),
// and apart from them the X client libraries' own.
class Allocations {
 public:
  Allocations() : start_(allocations), xStart_(xAllocations) {
    if (!xRanges) dl_iterate_phdr(NoteXCode, nullptr);
    counting = true;
  }
  ~Allocations() { counting = false; }
  size_t Count() const { return allocations - start_; }
  size_t XCount() const { return xAllocations - xStart_; }

 private:
  size_t start_, xStart_;
};

class LiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(display_.name().empty());
    setenv("DISPLAY", display_.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override {
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
    unsetenv("TAVAKIRULO_NO_SERVER_SCALING");
  }

  // Whether the presenter may leave the enlargement across to the X server.
  static void AllowServerScaling(bool allowed) {
    if (allowed) {
      unsetenv("TAVAKIRULO_NO_SERVER_SCALING");
    } else {
      setenv("TAVAKIRULO_NO_SERVER_SCALING", "1", 1);
    }
  }

  void Open(int width, int height) {
    window_ = SDL_CreateWindow("test", 0, 0, width, height, 0);
    ASSERT_TRUE(window_) << SDL_GetError();
    // Until the window is mapped, what is drawn into it is lost.
    for (int i = 0; i < 100; ++i) {
      SDL_PumpEvents();
      if (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) break;
      SDL_Delay(10);
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    presenter_ = std::make_unique<live::Presenter>(window_);
    ASSERT_TRUE(presenter_->Valid());
  }

  // The window's connection to the X server, which the presenter shares.
  Display* XDisplay() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    return info.info.x11.display;
  }
  Window XWindow() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    return info.info.x11.window;
  }

  // The window's pixels as the X server holds them (or a drawable's of the
  // window's depth).
  std::vector<uint32_t> Read(int width, int height, Drawable drawable = 0) {
    Display* x = XDisplay();
    XSync(x, False);
    XImage* image =
        XGetImage(x, drawable ? drawable : XWindow(), 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (!image) return pixels;
    for (int y = 0; y < height; ++y)
      for (int xx = 0; xx < width; ++xx)
        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, xx, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  }

  // What the window should show: the scaler's pixels in the frame, black
  // around it.
  static std::vector<uint32_t> Expected(const pc::Picture& picture, int width, int height) {
    const SDL_Rect frame = live::AspectFrame(width, height);
    std::vector<uint32_t> scaled(static_cast<size_t>(frame.w) * static_cast<size_t>(frame.h));
    live::SharpScaler scaler;
    scaler.Scale(picture, scaled.data(), frame.w, frame.w, frame.h);
    std::vector<uint32_t> window(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < frame.h; ++y)
      std::memcpy(&window[static_cast<size_t>((frame.y + y) * width + frame.x)],
                  &scaled[static_cast<size_t>(y * frame.w)],
                  static_cast<size_t>(frame.w) * sizeof(uint32_t));
    return window;
  }

  VirtualDisplay display_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<live::Presenter> presenter_;
};

TEST_F(LiveWindow, EveryWayGivesTheSharpScalersPixelsInTheFrameAndBlackAround) {
  struct Case {
    int width, height;
    int pictureWidth, pictureHeight;
    bool serverScaling;  // allowed
    const char* way;
  };
  const Case cases[] = {
      {960, 720, 320, 200, true, "xrender"},   // across by 3 in the server
      {640, 480, 320, 200, true, "xrender"},   // by 2
      {1280, 720, 320, 200, true, "xrender"},  // borders beside
      {960, 900, 320, 200, true, "xrender"},   // borders above and below
      {1000, 750, 320, 200, true, "xrender"},  // not a whole factor: the surface
      {960, 720, 720, 400, true, "xrender"},   // the text screen: the surface
      {960, 720, 320, 200, false, "surface"},  // the surface asked for
      {1000, 750, 320, 200, false, "surface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " picture " +
                 std::to_string(c.pictureWidth) + (c.serverScaling ? "" : " surface"));
    AllowServerScaling(c.serverScaling);
    Open(c.width, c.height);
    EXPECT_STREQ(presenter_->Way(), c.way);
    // Two pictures one after the other: the second replaces the first.
    for (uint32_t seed : {1u, 2u}) {
      const pc::Picture picture = test_support::NoisePicture(c.pictureWidth, c.pictureHeight, seed);
      presenter_->Present(picture);
      ASSERT_TRUE(Read(c.width, c.height) == Expected(picture, c.width, c.height))
          << "picture " << seed;
    }
    presenter_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
}

// Frames presented one after the other as fast as they come, with no wait
// for the X server between them: each is copied on the server, in the
// order of the requests, into a pixmap of its own as soon as it is drawn,
// and every copy holds that frame's pixels exactly, none torn or showing
// another frame's. Between runs of frames the picture's size changes (the
// buffers are made anew while the server may still be reading the old
// ones) or the window's surface serves a frame.
TEST_F(LiveWindow, FramesInQuickSuccessionEachReachTheWindowWhole) {
  struct Run {
    int pictureWidth, pictureHeight, frames;
  };
  const Run runs[] = {
      {320, 200, 12},  // across by 3
      {480, 300, 6},   // by 2: buffers of another width
      {720, 400, 2},   // not a whole factor: the surface
      {320, 200, 8},
  };
  Open(960, 720);
  EXPECT_STREQ(presenter_->Way(), "xrender");
  Display* x = XDisplay();
  const Window window = XWindow();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x, window, &attributes));
  XGCValues values{};
  values.graphics_exposures = False;  // no events about the copies
  GC gc = XCreateGC(x, window, GCGraphicsExposures, &values);
  std::vector<pc::Picture> pictures;
  std::vector<Pixmap> copies;
  uint32_t seed = 100;
  for (const Run& run : runs) {
    for (int i = 0; i < run.frames; ++i) {
      pictures.push_back(test_support::NoisePicture(run.pictureWidth, run.pictureHeight, ++seed));
      presenter_->Present(pictures.back());
      copies.push_back(XCreatePixmap(x, window, 960, 720, static_cast<unsigned>(attributes.depth)));
      XCopyArea(x, window, copies.back(), gc, 0, 0, 960, 720, 0, 0);
    }
  }
  EXPECT_EQ(presenter_->Draws(), pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_TRUE(Read(960, 720, copies[i]) == Expected(pictures[i], 960, 720)) << "frame " << i;
    XFreePixmap(x, copies[i]);
  }
  XFreeGC(x, gc);
}

TEST_F(LiveWindow, TheFrameMemoryThroughTheDacAsThePictureOfItsColours) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.SetMode(0x13);
  std::mt19937 random(5);
  pc::Picture picture;
  picture.width = 320;
  picture.height = 200;
  for (int i = 0; i < 256; ++i)
    vga.SetDac(i, {static_cast<uint8_t>(random() & 63), static_cast<uint8_t>(random() & 63),
                   static_cast<uint8_t>(random() & 63)});
  for (int i = 0; i < 64000; ++i) {
    vga.Graphics()[i] = static_cast<uint8_t>(random());
    const pc::Rgb6 c = vga.Dac(vga.Graphics()[i]);
    picture.pixels.push_back(uint32_t{pc::Vga::Expand6(c.r)} << 16 |
                             uint32_t{pc::Vga::Expand6(c.g)} << 8 | pc::Vga::Expand6(c.b));
  }
  Open(960, 720);
  presenter_->Present(vga, clock.Now());
  EXPECT_TRUE(Read(960, 720) == Expected(picture, 960, 720));
  // A palette change alone reaches the window.
  vga.SetDac(vga.Graphics()[0], {63, 0, 0});
  for (int i = 0; i < 64000; ++i) {
    const pc::Rgb6 c = vga.Dac(vga.Graphics()[i]);
    picture.pixels[static_cast<size_t>(i)] = uint32_t{pc::Vga::Expand6(c.r)} << 16 |
                                             uint32_t{pc::Vga::Expand6(c.g)} << 8 |
                                             pc::Vga::Expand6(c.b);
  }
  presenter_->Present(vga, clock.Now());
  EXPECT_TRUE(Read(960, 720) == Expected(picture, 960, 720));
}

TEST_F(LiveWindow, EachChangeOfATextScreenReachesTheWindow) {
  // Where the window's surface shows the text screen, a change of a few
  // lines is drawn and sent alone; the window must show the whole new
  // screen all the same, after changes of one cell, the cursor, lines at
  // the top and bottom, and all of it.
  for (const auto& [width, height, serverScaling] :
       {std::tuple{960, 720, true}, std::tuple{1000, 750, false}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    AllowServerScaling(serverScaling);
    pc::VirtualClock clock;
    pc::Vga vga(clock);
    vga.SetMode(3);
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column)
        vga.PutCell(column, row, static_cast<uint8_t>('A' + (row * 7 + column) % 26),
                    static_cast<uint8_t>(1 + (row + column) % 15));
    Open(width, height);
    const std::function<void(pc::Vga&)> changes[] = {
        [](pc::Vga& v) { v.PutCell(40, 12, '#', 0x4E); },
        [](pc::Vga& v) {
          v.cursorColumn = 5;
          v.cursorRow = 3;
        },
        [](pc::Vga& v) { v.PutCell(0, 0, '@', 0x1F); },
        [](pc::Vga& v) { v.PutCell(79, 24, '%', 0x2A); },
        [](pc::Vga& v) { v.ScrollUp(0x07); },
        [](pc::Vga& v) {
          v.SetDac(1, {63, 63, 0});
        },
    };
    presenter_->Present(vga, clock.Now());
    ASSERT_TRUE(Read(width, height) == Expected(vga.Render(clock.Now()), width, height));
    int step = 0;
    for (const auto& change : changes) {
      change(vga);
      presenter_->Present(vga, clock.Now());
      ASSERT_TRUE(Read(width, height) == Expected(vga.Render(clock.Now()), width, height))
          << "change " << step;
      // Half of the cursor's blink later (8 refreshes), the cursor has
      // changed phase.
      clock.Set(pc::Vga::RetraceStart(pc::Vga::FrameAt(clock.Now()) + 8));
      presenter_->Present(vga, clock.Now());
      ASSERT_TRUE(Read(width, height) == Expected(vga.Render(clock.Now()), width, height))
          << "blink after change " << step;
      ++step;
    }
    presenter_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
}

TEST_F(LiveWindow, ChangedFramesPalettesAndTextArePresentedWithoutAllocating) {
#if defined(TAVAKIRULO_NO_MALLOC_COUNT)
  GTEST_SKIP() << "the sanitizer's allocator is not counted";
#endif
  struct Case {
    int width, height;
    bool serverScaling;
    const char* way;
  };
  const Case cases[] = {{960, 720, true, "xrender"},
                        {1000, 750, true, "xrender"},  // the surface serves this size
                        {960, 720, false, "surface"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.way);
    AllowServerScaling(c.serverScaling);
    Open(c.width, c.height);
    EXPECT_STREQ(presenter_->Way(), c.way);
    pc::VirtualClock clock;
    pc::Vga vga(clock);
    std::mt19937 random(9);
    // Each mode once before counting: what is kept per size is made then.
    vga.PutCell(0, 0, 'A', 0x07);
    presenter_->Present(vga, clock.Now());
    vga.SetMode(0x13);
    presenter_->Present(vga, clock.Now());
    const uint64_t before = presenter_->Conversions();
    size_t made = 0, x = 0;
    {
      Allocations counted;
      for (int frame = 0; frame < 20; ++frame) {
        for (int i = 0; i < 64000; i += 7) vga.Graphics()[i] = static_cast<uint8_t>(random());
        presenter_->Present(vga, clock.Now());
        vga.SetDac(frame, {static_cast<uint8_t>(frame), 63, 0});
        presenter_->Present(vga, clock.Now());
      }
      made = counted.Count();
      x = counted.XCount();
    }
    EXPECT_EQ(presenter_->Conversions() - before, 40u);
    EXPECT_EQ(made, 0u) << "in 40 presents of changed frames";
    // The X libraries' reply buffers, freed again when the reply is
    // collected: a handful per present.
    EXPECT_LE(x, 40u * 4) << "by the X libraries in 40 presents";
    // The text screen, changed every time.
    vga.SetMode(0x03);
    presenter_->Present(vga, clock.Now());
    {
      Allocations counted;
      for (int i = 0; i < 20; ++i) {
        vga.PutCell(i, 1, static_cast<uint8_t>('a' + i), 0x1E);
        presenter_->Present(vga, clock.Now());
      }
      made = counted.Count();
    }
    EXPECT_EQ(made, 0u) << "in 20 presents of a changed text screen";
    // Pictures (what the overlay presents) of the text screen's size and of
    // mode 13h's, changed every time, after a first one of that size.
    pc::Picture pictures[2] = {vga.Render(clock.Now()), {}};
    vga.SetMode(0x13);
    pictures[1] = vga.Render(clock.Now());
    made = 0;
    for (pc::Picture& picture : pictures) {
      presenter_->Present(picture);
      Allocations counted;
      for (int i = 0; i < 10; ++i) {
        picture.pixels[static_cast<size_t>(i * 101) % picture.pixels.size()] ^= 0x00FF00;
        presenter_->Present(picture);
      }
      made += counted.Count();
    }
    EXPECT_EQ(made, 0u) << "in 20 presents of changed pictures";
    presenter_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
}

// The study overlay in a whole show's worth of frames: counting each frame,
// its lines for the machine and its picture, through text and mode 13h and
// more frames than its ring of frame times holds, allocates nothing once
// each mode has been drawn; and it counts the frames of the last second.
TEST(LiveOverlay, CountsAndDrawsFramesWithoutAllocating) {
#if defined(TAVAKIRULO_NO_MALLOC_COUNT)
  GTEST_SKIP() << "the sanitizer's allocator is not counted";
#endif
  pc::Machine machine(std::make_unique<pc::VirtualClock>(), pc::MachineOptions{});
  live::Overlay overlay;
  auto frameLine = [&] {
    const auto lines = overlay.Lines(machine);
    return lines.empty() ? std::string() : lines.back();
  };
  for (int frame = 0; frame < 5; ++frame) overlay.CountFrame();
  EXPECT_EQ(frameLine(), "5 frames/s");
  auto drawFrame = [&] {
    overlay.CountFrame();
    machine.vga().RenderInto(overlay.picture, 0);
    live::Overlay::Draw(overlay.picture, overlay.Lines(machine));
  };
  for (uint8_t mode : {0x03, 0x13}) {
    machine.vga().SetMode(mode);
    drawFrame();
  }
  const pc::Picture plain = machine.vga().Render(0);
  EXPECT_NE(overlay.picture.pixels, plain.pixels) << "the overlay drawn over the picture";
  size_t made = 0;
  {
    Allocations counted;
    for (int frame = 0; frame < 400; ++frame) {
      if (frame % 100 == 50) machine.vga().SetMode(frame % 200 == 50 ? 0x03 : 0x13);
      drawFrame();
    }
    made = counted.Count();
  }
  EXPECT_EQ(made, 0u) << "in 400 frames";
  // All of them within the last second, as many as the ring holds.
  EXPECT_EQ(frameLine(), "128 frames/s");
}

}  // namespace
