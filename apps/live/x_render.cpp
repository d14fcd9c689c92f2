#include "apps/live/x_render.h"

#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

// Last: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace live {

namespace {

// Errors of the requests that set up shared memory, caught instead of
// reaching whichever handler is installed (Xlib's default ends the program):
// a display on another machine refuses the segment.
bool failed = false;
extern "C" int NoteError(Display*, XErrorEvent*) {
  failed = true;
  return 0;
}

// Puts a request that the server answers behind the requests made so far
// and sends them all: the answer comes once the server has done them.
// Returns the request's number. It goes into Xlib's own buffer, so that the
// frame's requests and it leave in one write, and nothing waits for it here.
uint64_t SendFence(Display* dpy) {
  LockDisplay(dpy);
  xReq* request = nullptr;
  GetEmptyReq(GetInputFocus, request);
  (void)request;
  const uint64_t number = X_DPY_GET_REQUEST(dpy);
  _XSend(dpy, nullptr, 0);
  UnlockDisplay(dpy);
  SyncHandle();
  return number;
}

// Returns once the server has answered the request numbered fence (0: none
// awaited), so has done every request before it: at once where the answer
// has already come, as it normally has when a buffer is used again a frame
// later (SDL's event pump reads it with the events). The answer was Xlib's
// request's, but replies are filed by number on the connection both share.
void AwaitFence(xcb_connection_t* connection, uint64_t& fence) {
  if (!fence) return;
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  // A broken connection answers at once, with nothing.
  if (!xcb_poll_for_reply64(connection, fence, &reply, &error))
    reply = xcb_wait_for_reply64(connection, fence, &error);
  std::free(reply);
  std::free(error);
  fence = 0;
}

}  // namespace

struct XRenderOutput::State {
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;  // Xlib's own, for the answers
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  XRenderPictFormat* format = nullptr;
  GC gc = nullptr;
  Picture target = 0;  // the window
  // The picture at its own width, in shared memory and in a pixmap, twice:
  // written and shown in turn, so that the program writes one while the
  // server may still be reading the other.
  struct Image {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    Pixmap pixmap = 0;
    Picture source = 0;
    int across = 0;
    // The request whose answer tells that the server has done every
    // request so far that reads this image (0: none).
    uint64_t fence = 0;
  };
  Image images[2];
  int next = 0;    // the image Buffer hands out next
  int handed = 0;  // the one it handed out last, which Show shows
  int width = 0, height = 0;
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
  s.connection = XGetXCBConnection(s.display);
  if (!s.connection) return nullptr;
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
  DropImages();
  if (s.target) XRenderFreePicture(s.display, s.target);
  if (s.gc) XFreeGC(s.display, s.gc);
  XSync(s.display, False);
}

void XRenderOutput::DropImages() {
  State& s = *state_;
  bool made = false;
  for (State::Image& i : s.images) {
    if (i.source) XRenderFreePicture(s.display, i.source);
    if (i.pixmap) XFreePixmap(s.display, i.pixmap);
    if (i.attached) XShmDetach(s.display, &i.shm);
    made = made || i.attached || i.source;
  }
  // The segments go only once the server has done every request that
  // reads them.
  if (made) XSync(s.display, False);
  for (State::Image& i : s.images) {
    AwaitFence(s.connection, i.fence);  // answered by now: only collected
    if (i.shm.shmaddr && i.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(i.shm.shmaddr);
    if (i.image) {
      i.image->data = nullptr;  // the segment's, already let go
      XDestroyImage(i.image);
    }
    i = {};
  }
  s.next = s.handed = 0;
  s.width = s.height = 0;
}

bool XRenderOutput::MakeImage(int index, int width, int height) {
  State& s = *state_;
  State::Image& i = s.images[index];
  i.image = XShmCreateImage(s.display, s.visual, static_cast<unsigned>(s.depth), ZPixmap, nullptr,
                            &i.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!i.image || i.image->bits_per_pixel != 32 || i.image->byte_order != LSBFirst) return false;
  i.shm.shmid = shmget(IPC_PRIVATE,
                       static_cast<size_t>(i.image->bytes_per_line) * static_cast<size_t>(height),
                       IPC_CREAT | 0600);
  if (i.shm.shmid < 0) return false;
  i.shm.shmaddr = i.image->data = static_cast<char*>(shmat(i.shm.shmid, nullptr, 0));
  i.shm.readOnly = s.sharedPixmaps ? False : True;
  if (i.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(i.shm.shmid, IPC_RMID, nullptr);
    i.image->data = nullptr;
    return false;
  }
  // The segment, the pixmap and the picture are made with errors caught,
  // and the segment marked to go as soon as both sides let go of it.
  failed = false;
  XSync(s.display, False);
  auto* previous = XSetErrorHandler(NoteError);
  XShmAttach(s.display, &i.shm);
  XSync(s.display, False);
  shmctl(i.shm.shmid, IPC_RMID, nullptr);
  i.attached = !failed;
  if (i.attached) {
    i.pixmap = s.sharedPixmaps
                   ? XShmCreatePixmap(s.display, s.window, i.image->data, &i.shm,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(s.depth))
                   : XCreatePixmap(s.display, s.window, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), static_cast<unsigned>(s.depth));
    i.source = XRenderCreatePicture(s.display, i.pixmap, s.format, 0, nullptr);
    XRenderSetPictureFilter(s.display, i.source, const_cast<char*>(FilterNearest), nullptr, 0);
    XSync(s.display, False);
  }
  XSetErrorHandler(previous);
  return !failed;
}

uint32_t* XRenderOutput::Buffer(int width, int height, int& pitch) {
  State& s = *state_;
  if (width <= 0 || height <= 0) return nullptr;
  if (width != s.width || height != s.height) {
    DropImages();
    for (int i = 0; i < 2; ++i) {
      if (!MakeImage(i, width, height)) {
        DropImages();
        return nullptr;
      }
    }
    s.width = width;
    s.height = height;
  }
  s.handed = s.next;
  State::Image& image = s.images[s.handed];
  // The server may still be reading what was shown from this buffer last.
  AwaitFence(s.connection, image.fence);
  pitch = image.image->bytes_per_line / 4;
  return reinterpret_cast<uint32_t*>(image.image->data);
}

void XRenderOutput::Show(const SDL_Rect& frame, int across, int windowWidth, int windowHeight) {
  State& s = *state_;
  State::Image& image = s.images[s.handed];
  if (!image.image || across <= 0) return;
  if (across != image.across) {
    // Display pixel x samples picture pixel x / across.
    XTransform scale{};
    scale.matrix[0][0] = XDoubleToFixed(1.0 / across);
    scale.matrix[1][1] = XDoubleToFixed(1.0);
    scale.matrix[2][2] = XDoubleToFixed(1.0);
    XRenderSetPictureTransform(s.display, image.source, &scale);
    image.across = across;
  }
  if (!s.sharedPixmaps) {
    XShmPutImage(s.display, image.pixmap, s.gc, image.image, 0, 0, 0, 0,
                 static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), False);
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
  XRenderComposite(s.display, PictOpSrc, image.source, 0, s.target, 0, 0, 0, 0, frame.x, frame.y,
                   static_cast<unsigned>(frame.w), static_cast<unsigned>(frame.h));
  // The buffer is the server's to read until it has done these requests;
  // the next frame goes into the other one meanwhile.
  image.fence = SendFence(s.display);
  s.next = s.handed ^ 1;
}

}  // namespace live
