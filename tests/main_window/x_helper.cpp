// Test helper for a virtual X display: counts the viewable top-level windows,
// presses Return in the topmost one (a message box standing over the main
// window), and saves a screenshot of the whole screen.
//   x_helper toplevels | x_helper press-return | x_helper screenshot <png>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <iostream>
#include <vector>

namespace {

std::vector<Window> viewable_toplevels(Display* d) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state != IsViewable || a.override_redirect || a.c_class != InputOutput || a.width < 50) continue;
    out.push_back(children[i]);  // bottom to top
  }
  if (children) XFree(children);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: x_helper toplevels | press-return | screenshot <png>\n";
    return 2;
  }
  if (std::strcmp(argv[1], "screenshot") == 0 && argc == 3) {
    gdk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!shot || !gdk_pixbuf_save(shot, argv[2], "png", nullptr, nullptr)) return 1;
    g_object_unref(shot);
    return 0;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::cerr << "x_helper: no display\n";
    return 1;
  }
  auto windows = viewable_toplevels(d);
  int status = 0;
  if (std::strcmp(argv[1], "toplevels") == 0) {
    std::cout << windows.size() << "\n";
  } else if (std::strcmp(argv[1], "press-return") == 0) {
    if (windows.size() < 2) {
      status = 1;
    } else {
      XSetInputFocus(d, windows.back(), RevertToParent, CurrentTime);
      XSync(d, False);
      KeyCode k = XKeysymToKeycode(d, XK_Return);
      XTestFakeKeyEvent(d, k, True, CurrentTime);
      XTestFakeKeyEvent(d, k, False, CurrentTime);
      XSync(d, False);
    }
  } else {
    status = 2;
  }
  XCloseDisplay(d);
  return status;
}
