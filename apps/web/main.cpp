// The web program: the show on the virtual PC inside a browser page. The
// page (tavakirulo_page.js) starts one show per instance of this program,
// feeds the audio it is handed to an AudioWorklet, and draws the frame that
// WebFrameFor gives it for the time a listener hears now.

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "apps/web/browser.h"
#include "apps/web/presenter.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"

// ---- The page's side --------------------------------------------------------

// clang-format off
EM_JS(double, PagePlayedTime, (), { return Module.page.playedNanoseconds(); });
EM_JS(double, PageHeardTime, (), { return Module.page.heardNanoseconds(); });
EM_JS(void, PagePlayAudio, (const int16_t* stereo, int frames), {
  Module.page.playAudio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + 2 * frames), frames);
});
EM_JS(void, PagePlaySilence, (int frames), { Module.page.playAudio(null, frames); });
EM_JS(void, PageEndAudio, (), { Module.page.endAudio(); });
EM_JS(int, PagePlayedOut, (double end), { return Module.page.playedOut(end) ? 1 : 0; });
EM_JS(int, PageTakeKey, (), { return Module.page.takeKey(); });
EM_ASYNC_JS(void, PageYield, (), { await Module.page.nextTurn(); });
EM_JS(void, PageShowEnded, (int code, double endTime, double keyTime), {
  Module.page.showEnded(code, endTime, keyTime);
});
// clang-format on

namespace web {

pc::Nanoseconds PlayedTime() {
  return static_cast<pc::Nanoseconds>(PagePlayedTime());
}
pc::Nanoseconds HeardTime() {
  return static_cast<pc::Nanoseconds>(PageHeardTime());
}
void PlayAudio(const int16_t* stereo, size_t frames) {
  if (frames > 0) PagePlayAudio(stereo, static_cast<int>(frames));
}
void PlaySilence(size_t frames) {
  if (frames > 0) PagePlaySilence(static_cast<int>(frames));
}
void EndAudio() {
  PageEndAudio();
}
bool PlayedOut(pc::Nanoseconds end) {
  return PagePlayedOut(static_cast<double>(end)) != 0;
}
int TakeKey() {
  return PageTakeKey();
}
void YieldToBrowser() {
  PageYield();
}

namespace {

web::Presenter* presenter = nullptr;

// What WebFrameFor hands the page: a frame as RGBA bytes.
struct DrawnFrame {
  int32_t index = -1;
  int32_t width = 0, height = 0;
  uint32_t pixels = 0;  // address of width * height RGBA pixels
};
DrawnFrame drawn;
std::vector<uint32_t> rgba;

}  // namespace

}  // namespace web

extern "C" {

// Runs one show from start-up to its exit and returns the exit code. seed is
// the DOS time of day that seeds the random source; card 0 runs it without a
// sound card. Every instance of the program runs one show.
EMSCRIPTEN_KEEPALIVE int WebRunShow(uint32_t seed, int card) {
  pc::MachineOptions options;
  options.cardBase = card ? 0x220 : 0;
  options.timeOfDaySeed = seed;
  // Both stay for the rest of the instance, so that the page can still draw
  // the last frames after the exit.
  auto* pc = new host::VirtualPc(options);
  web::presenter = new web::Presenter(*pc);
  const int code = pc->RunProgram();
  web::presenter->Finish();
  PageShowEnded(code, static_cast<double>(pc->Now()),
                static_cast<double>(web::presenter->FirstKeyTime()));
  return code;
}

// The newest frame whose time is at or before t (emulated nanoseconds), when
// it differs from the one handed over last; otherwise 0.
EMSCRIPTEN_KEEPALIVE const web::DrawnFrame* WebFrameFor(double t) {
  if (!web::presenter) return nullptr;
  const pc::Nanoseconds limit = t >= 9e18 ? std::numeric_limits<pc::Nanoseconds>::max()
                                : t < 0   ? -1
                                          : static_cast<pc::Nanoseconds>(t);
  const web::Frame* frame = web::presenter->NewestAt(limit);
  if (!frame || frame->index == web::drawn.index) return nullptr;
  const size_t count = frame->pixels.size();
  web::rgba.resize(count);
  uint32_t palette[256];
  // RGBA in memory order on a little-endian machine: 0xAABBGGRR.
  for (int i = 0; i < 256; ++i) {
    const uint32_t rgb = frame->palette[static_cast<size_t>(i)];
    palette[i] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  }
  for (size_t i = 0; i < count; ++i) web::rgba[i] = palette[frame->pixels[i]];
  web::drawn.index = static_cast<int32_t>(frame->index);
  web::drawn.width = frame->width;
  web::drawn.height = frame->height;
  web::drawn.pixels = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(web::rgba.data()));
  return &web::drawn;
}

// Emulated time of the display's refresh k (its retrace start).
EMSCRIPTEN_KEEPALIVE double WebRetraceStart(double k) {
  return static_cast<double>(pc::Vga::RetraceStart(static_cast<int64_t>(k)));
}

}  // extern "C"
