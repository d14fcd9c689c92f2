// Presenting the emulated screen: the 4:3 frame, the sharp look through SDL's
// renderer (here its software renderer drawing into a surface), the palette,
// and no work for a frame that has not changed.

#include <gtest/gtest.h>

#include <memory>

#include "apps/live/presenter.h"
#include "pc/clock.h"
#include "pc/vga.h"

namespace {

TEST(AspectFrame, CentresTheLargest4By3Frame) {
  struct Case {
    int width, height;
    SDL_Rect frame;
  };
  const Case cases[] = {{960, 720, {0, 0, 960, 720}},
                        {1000, 720, {20, 0, 960, 720}},
                        {960, 800, {0, 40, 960, 720}},
                        {641, 480, {0, 0, 640, 480}},
                        {1, 1, {0, 0, 1, 0}}};
  for (const Case& c : cases) {
    const SDL_Rect got = live::AspectFrame(c.width, c.height);
    EXPECT_EQ(got.x, c.frame.x) << c.width << "x" << c.height;
    EXPECT_EQ(got.y, c.frame.y) << c.width << "x" << c.height;
    EXPECT_EQ(got.w, c.frame.w) << c.width << "x" << c.height;
    EXPECT_EQ(got.h, c.frame.h) << c.width << "x" << c.height;
  }
}

TEST(PreScale, WholeFactorsThatDoNotPassTheFrame) {
  EXPECT_EQ(live::PreScaleFor(320, 200, {0, 0, 960, 720}), (live::PreScale{3, 3}));
  EXPECT_EQ(live::PreScaleFor(320, 200, {0, 0, 640, 480}), (live::PreScale{2, 2}));
  EXPECT_EQ(live::PreScaleFor(320, 200, {0, 0, 1920, 1440}), (live::PreScale{6, 7}));
  EXPECT_EQ(live::PreScaleFor(640, 400, {0, 0, 320, 240}), (live::PreScale{1, 1}));
}

class PresenterTest : public ::testing::Test {
 protected:
  void Open(int width, int height) {
    surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
    ASSERT_TRUE(surface_);
    SDL_FillRect(surface_.get(), nullptr, 0x123456);
    renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
    ASSERT_TRUE(renderer_);
    presenter_ = std::make_unique<live::Presenter>(renderer_.get());
    vga_.SetMode(0x13);
  }
  void TearDown() override { presenter_.reset(); }

  uint32_t At(int x, int y) const {
    const auto* line = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch);
    return line[x] & 0xFFFFFF;
  }
  void Fill(uint8_t index) {
    for (int i = 0; i < 64000; ++i) vga_.Graphics()[i] = index;
  }

  struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
  };
  struct RendererFree {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  };
  pc::VirtualClock clock_;
  pc::Vga vga_{clock_};
  std::unique_ptr<SDL_Surface, SurfaceFree> surface_;
  std::unique_ptr<SDL_Renderer, RendererFree> renderer_;
  std::unique_ptr<live::Presenter> presenter_;
};

// The DAC's six bits widened to eight, the borders beside the 4:3 frame black.
TEST_F(PresenterTest, FrameMemoryThroughTheDacInA4By3Frame) {
  Open(1000, 720);
  vga_.SetDac(9, {63, 32, 1});
  Fill(9);
  presenter_->Present(vga_, 0);
  EXPECT_EQ(At(500, 360), 0xFF8104u);
  EXPECT_EQ(At(20, 0), 0xFF8104u);
  EXPECT_EQ(At(979, 719), 0xFF8104u);
  EXPECT_EQ(At(19, 360), 0u);
  EXPECT_EQ(At(980, 360), 0u);
  EXPECT_EQ(At(0, 0), 0u);
}

// Lines of one colour alternating every source line, at 960 x 720 (3.6
// display lines per source line): the enlargement by 3 keeps every edge
// sharp, so the linear scale from 600 lines onto 720 can only mix the one or
// two display lines around an edge; the rest are pure. Across, 320 onto 960
// is a whole factor: no mixing at all.
TEST_F(PresenterTest, SharpEdgesAtAFactorThatIsNotWhole) {
  Open(960, 720);
  vga_.SetDac(1, {63, 63, 63});
  vga_.SetDac(2, {0, 0, 0});
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) vga_.Graphics()[y * 320 + x] = (y + x / 3) % 2 ? 1 : 2;
  presenter_->Present(vga_, 0);
  int mixed = 0, run = 0, edgesMet = 0;
  for (int y = 0; y < 720; ++y) {
    const uint32_t v = At(480, y);
    if (v != 0xFFFFFF && v != 0) {
      ++mixed;
      if (++run == 1) ++edgesMet;
      EXPECT_LE(run, 2) << "line " << y;
    } else {
      run = 0;
    }
  }
  EXPECT_GT(edgesMet, 100);
  EXPECT_LE(edgesMet, 199);
  EXPECT_LT(mixed, 720 * 35 / 100);
  for (int x = 0; x < 960; ++x) {
    const uint32_t v = At(x, 1);  // within source line 0
    EXPECT_EQ(v, ((x / 3) / 3) % 2 ? 0xFFFFFFu : 0u) << x;
  }
}

// At whole factors the picture is an exact enlargement.
TEST_F(PresenterTest, WholeFactorsGiveExactBlocks) {
  Open(640, 480);  // 320 x 200 times 2, then 400 lines onto 480
  for (int i = 0; i < 64000; ++i) vga_.Graphics()[i] = static_cast<uint8_t>(i % 7);
  for (int c = 0; c < 7; ++c)
    vga_.SetDac(c, {static_cast<uint8_t>(c * 9), static_cast<uint8_t>(63 - c * 9), 20});
  presenter_->Present(vga_, 0);
  auto colour = [&](int index) {
    const pc::Rgb6 c = vga_.Dac(index);
    return uint32_t{pc::Vga::Expand6(c.r)} << 16 | uint32_t{pc::Vga::Expand6(c.g)} << 8 |
           pc::Vga::Expand6(c.b);
  };
  for (int x = 0; x < 640; ++x) EXPECT_EQ(At(x, 0), colour((x / 2) % 7)) << x;
}

// No conversion and no drawing for a frame whose pixels, palette and output
// are unchanged; a changed pixel or DAC entry converts again.
TEST_F(PresenterTest, NoWorkForAnUnchangedFrame) {
  Open(640, 480);
  Fill(3);
  presenter_->Present(vga_, 0);
  EXPECT_EQ(presenter_->Conversions(), 1u);
  EXPECT_EQ(presenter_->Draws(), 1u);
  presenter_->Present(vga_, 14'000'000);
  EXPECT_EQ(presenter_->Conversions(), 1u);
  EXPECT_EQ(presenter_->Draws(), 1u);
  vga_.Graphics()[63999] = 4;
  presenter_->Present(vga_, 28'000'000);
  EXPECT_EQ(presenter_->Conversions(), 2u);
  EXPECT_EQ(presenter_->Draws(), 2u);
  vga_.SetDac(200, {1, 2, 3});  // an entry no pixel uses still counts
  presenter_->Present(vga_, 42'000'000);
  EXPECT_EQ(presenter_->Conversions(), 3u);
  presenter_->Invalidate();
  presenter_->Present(vga_, 56'000'000);
  EXPECT_EQ(presenter_->Conversions(), 3u);
  EXPECT_EQ(presenter_->Draws(), 4u);
}

// A finished picture (the host's own drawing over the screen), then the frame
// memory again: each switch converts, an unchanged picture does not.
TEST_F(PresenterTest, PicturesAndFramesAlternate) {
  Open(640, 480);
  Fill(5);
  vga_.SetDac(5, {63, 0, 0});
  pc::Picture picture = vga_.Render(0);
  picture.pixels[0] = 0x00FF00;
  presenter_->Present(picture);
  presenter_->Present(picture);
  EXPECT_EQ(presenter_->Conversions(), 1u);
  EXPECT_EQ(At(0, 0), 0x00FF00u);
  presenter_->Present(vga_, 0);
  EXPECT_EQ(presenter_->Conversions(), 2u);
  EXPECT_EQ(At(0, 0), 0xFF0000u);
  // Text mode goes through the same picture path.
  vga_.SetMode(3);
  presenter_->Present(vga_, 0);
  EXPECT_EQ(presenter_->Conversions(), 3u);
  presenter_->Present(vga_, 0);
  EXPECT_EQ(presenter_->Conversions(), 3u);
}

// An unchanged text screen is neither rendered nor converted again; a write,
// the cursor's blink and a return from another picture each show at the next
// present, and a changed key that gives the same picture is rendered but not
// converted.
TEST_F(PresenterTest, AnUnchangedTextScreenIsNotRenderedAgain) {
  Open(640, 480);  // 640 x 400 onto 640 x 480: a cell is 8 x 19.2 pixels
  vga_.SetMode(3);
  vga_.PutCell(0, 0, 0xDB, 0x0C);  // a full block in light red
  vga_.cursorColumn = 2;
  vga_.cursorRow = 0;
  const uint32_t red = 0xFF5555, grey = 0xAAAAAA;
  const int cursorX = 2 * 8 + 4, cursorY = 16;  // between the cursor's lines 13 and 14
  struct Step {
    const char* what;
    pc::Nanoseconds t;
    void (*change)(pc::Vga&);
    uint64_t renders, conversions;
    uint32_t cell, cursor;  // at the cell's centre and within the cursor
  };
  const pc::Nanoseconds off = pc::Vga::RetraceStart(8), on = pc::Vga::RetraceStart(16);
  const Step steps[] = {
      {"the first", 0, [](pc::Vga&) {}, 1, 1, red, grey},
      {"unchanged", 14'000'000, [](pc::Vga&) {}, 1, 1, red, grey},
      {"a cell", 28'000'000, [](pc::Vga& v) { v.PutCell(0, 0, 0xDB, 0x0A); }, 2, 2, 0x55FF55, grey},
      {"the cursor blinked off", off, [](pc::Vga&) {}, 3, 3, 0x55FF55, 0},
      {"still off", off + 14'000'000, [](pc::Vga&) {}, 3, 3, 0x55FF55, 0},
      {"a glyph that looks the same", off, [](pc::Vga& v) { v.PutCell(5, 5, 0, 0x07); }, 4, 3,
       0x55FF55, 0},
      {"the cursor back on", on, [](pc::Vga&) {}, 5, 4, 0x55FF55, grey},
      {"a DAC entry", on,
       [](pc::Vga& v) {
         v.SetDac(7, {63, 63, 63});
       },
       6, 5, 0x55FF55, 0xFFFFFF},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(vga_);
    presenter_->Present(vga_, step.t);
    EXPECT_EQ(presenter_->TextRenders(), step.renders);
    EXPECT_EQ(presenter_->Conversions(), step.conversions);
    EXPECT_EQ(At(4, 9), step.cell);
    EXPECT_EQ(At(cursorX, cursorY), step.cursor);
  }
  // The host's own picture over the screen, then the screen again: converted
  // again from the picture kept, without rendering.
  pc::Picture picture = vga_.Render(on);
  picture.pixels[0] = 0x0000FF;
  presenter_->Present(picture);
  EXPECT_EQ(At(0, 0), 0x0000FFu);
  presenter_->Present(vga_, on);
  EXPECT_EQ(presenter_->TextRenders(), 6u);
  EXPECT_EQ(presenter_->Conversions(), 7u);
  EXPECT_EQ(At(0, 0), 0x55FF55u);
  // A window that needs drawing again draws from it too.
  presenter_->Invalidate();
  const uint64_t draws = presenter_->Draws();
  presenter_->Present(vga_, on);
  EXPECT_EQ(presenter_->Draws(), draws + 1);
  EXPECT_EQ(presenter_->TextRenders(), 6u);
  EXPECT_EQ(presenter_->Conversions(), 7u);
}

// A presenter outlives the machine of a show (the live program's loop): a
// new VGA with as many changes behind it as the last is still rendered.
TEST_F(PresenterTest, AnotherVgaWithTheSameCountOfChangesIsRendered) {
  Open(640, 480);
  pc::Vga first(clock_), second(clock_);
  first.PutCell(0, 0, 0xDB, 0x0C);
  second.PutCell(0, 0, 0xDB, 0x0A);
  presenter_->Present(first, 0);
  EXPECT_EQ(At(4, 9), 0xFF5555u);
  presenter_->Present(second, 0);
  EXPECT_EQ(presenter_->TextRenders(), 2u);
  EXPECT_EQ(At(4, 9), 0x55FF55u);
}

}  // namespace
