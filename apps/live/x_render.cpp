#include "apps/live/x_render.h"

#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

// Last: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

namespace host {

namespace {

// Errors of the requests that set up shared memory, caught instead of
// reaching whichever handler is installed (Xlib's default ends the program):
// a display on another machine refuses the segment.
bool failed = false;
extern "C" int NoteError(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}

}  // namespace

struct XRenderOutput::State {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  XRenderPictFormat* format = nullptr;
  GC gc = nullptr;
  Picture target = 0;  // the window
  // The picture at its own width, in shared memory and in a pixmap.
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  Pixmap pixmap = 0;
  Picture source = 0;
  int width = 0, height = 0, across = 0;
  // The pixmap is the shared memory itself (the server reads the picture
  // where it is written), rather than a copy the picture is put into.
  bool sharedPixmaps = false;
};

XRenderOutput::XRenderOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<XRenderOutput> XRenderOutput::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.display = info.info.x11.display;
  s.window = info.info.x11.window;
  int event = 0, error = 0;
  if (!XRenderQueryExtension(s.display, &event, &error) || !XShmQueryExtension(s.display))
    return nullptr;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  s.sharedPixmaps = XShmQueryVersion(s.display, &major, &minor, &pixmaps) && pixmaps &&
                    XShmPixmapFormat(s.display) == ZPixmap;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(s.display, s.window, &attributes)) return nullptr;
  s.visual = attributes.visual;
  s.depth = attributes.depth;
  s.format = XRenderFindVisualFormat(s.display, s.visual);
  if (!s.format || s.depth != 24 || s.visual->red_mask != 0xFF0000 ||
      s.visual->green_mask != 0xFF00 || s.visual->blue_mask != 0xFF)
    return nullptr;
  s.gc = XCreateGC(s.display, s.window, 0, nullptr);
  s.target = XRenderCreatePicture(s.display, s.window, s.format, 0, nullptr);
  std::unique_ptr<XRenderOutput> output(new XRenderOutput(std::move(state)));
  // Tried once at a small size: the display must take the shared memory.
  int pitch = 0;
  if (!output->Buffer(8, 8, pitch)) return nullptr;
  return output;
}

XRenderOutput::~XRenderOutput() {
  State& s = *state_;
  DropImage();
  if (s.target) XRenderFreePicture(s.display, s.target);
  if (s.gc) XFreeGC(s.display, s.gc);
  XSync(s.display, False);
}

void XRenderOutput::DropImage() {
  State& s = *state_;
  if (s.source) XRenderFreePicture(s.display, s.source);
  if (s.pixmap) XFreePixmap(s.display, s.pixmap);
  if (s.attached) XShmDetach(s.display, &s.shm);
  if (s.attached || s.source) XSync(s.display, False);
  if (s.shm.shmaddr && s.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.shm.shmaddr);
  if (s.image) {
    s.image->data = nullptr;  // the segment's, already let go
    XDestroyImage(s.image);
  }
  s.image = nullptr;
  s.shm = {};
  s.attached = false;
  s.pixmap = 0;
  s.source = 0;
  s.width = s.height = s.across = 0;
}

uint32_t* XRenderOutput::Buffer(int width, int height, int& pitch) {
  State& s = *state_;
  if (width <= 0 || height <= 0) return nullptr;
  if (s.image && width == s.width && height == s.height) {
    pitch = s.image->bytes_per_line / 4;
    return reinterpret_cast<uint32_t*>(s.image->data);
  }
  DropImage();
  s.image = XShmCreateImage(s.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr,
                            &s.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!s.image || s.image->bits_per_pixel != 32 || s.image->byte_order != LSBFirst) {
    DropImage();
    return nullptr;
  }
  s.shm.shmid = shmget(IPC_PRIVATE,
                       static_cast<size_t>(s.image->bytes_per_line) * static_cast<size_t>(height),
                       IPC_CREAT | 0600);
  if (s.shm.shmid < 0) {
    DropImage();
    return nullptr;
  }
  s.shm.shmaddr = s.image->data = static_cast<char*>(shmat(s.shm.shmid, nullptr, 0));
  s.shm.readOnly = s.sharedPixmaps ? False : True;
  if (s.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(s.shm.shmid, IPC_RMID, nullptr);
    s.image->data = nullptr;
    DropImage();
    return nullptr;
  }
  // The segment, the pixmap and the picture are made with errors caught,
  // and the segment marked to go as soon as both sides let go of it.
  failed = false;
  XSync(s.display, False);
  auto* previous = XSetErrorHandler(NoteError);
  XShmAttach(s.display, &s.shm);
  XSync(s.display, False);
  shmctl(s.shm.shmid, IPC_RMID, nullptr);
  s.attached = !failed;
  if (s.attached) {
    s.pixmap = s.sharedPixmaps
                   ? XShmCreatePixmap(s.display, s.window, s.image->data, &s.shm,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(s.depth))
                   : XCreatePixmap(s.display, s.window, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), static_cast<unsigned>(s.depth));
    s.source = XRenderCreatePicture(s.display, s.pixmap, s.format, 0, nullptr);
    XRenderSetPictureFilter(s.display, s.source, const_cast<char*>(FilterNearest), nullptr, 0);
    XSync(s.display, False);
  }
  XSetErrorHandler(previous);
  if (failed) {
    DropImage();
    return nullptr;
  }
  s.width = width;
  s.height = height;
  pitch = s.image->bytes_per_line / 4;
  return reinterpret_cast<uint32_t*>(s.image->data);
}

void XRenderOutput::Show(const SDL_Rect& frame, int across, int windowWidth, int windowHeight) {
  State& s = *state_;
  if (!s.image || across <= 0) return;
  if (across != s.across) {
    // Display pixel x samples picture pixel x / across.
    XTransform scale{};
    scale.matrix[0][0] = XDoubleToFixed(1.0 / across);
    scale.matrix[1][1] = XDoubleToFixed(1.0);
    scale.matrix[2][2] = XDoubleToFixed(1.0);
    XRenderSetPictureTransform(s.display, s.source, &scale);
    s.across = across;
  }
  if (!s.sharedPixmaps) {
    XShmPutImage(s.display, s.pixmap, s.gc, s.image, 0, 0, 0, 0, static_cast<unsigned>(s.width),
                 static_cast<unsigned>(s.height), False);
  }
  const XRenderColor black{0, 0, 0, 0xFFFF};
  const SDL_Rect borders[4] = {
      {0, 0, windowWidth, frame.y},
      {0, frame.y + frame.h, windowWidth, windowHeight - frame.y - frame.h},
      {0, frame.y, frame.x, frame.h},
      {frame.x + frame.w, frame.y, windowWidth - frame.x - frame.w, frame.h}};
  for (const SDL_Rect& border : borders) {
    if (border.w > 0 && border.h > 0)
      XRenderFillRectangle(s.display, PictOpSrc, s.target, &black, border.x, border.y,
                           static_cast<unsigned>(border.w), static_cast<unsigned>(border.h));
  }
  XRenderComposite(s.display, PictOpSrc, s.source, 0, s.target, 0, 0, 0, 0, frame.x, frame.y,
                   static_cast<unsigned>(frame.w), static_cast<unsigned>(frame.h));
  // The buffer is the display's to read until it has done the requests.
  XSync(s.display, False);
}

}  // namespace host
