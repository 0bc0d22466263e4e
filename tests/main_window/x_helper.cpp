// Test helper for a virtual X display: counts the viewable top-level windows,
// presses keys in the topmost one (a message box standing over the main
// window, or the main window itself), and saves a screenshot of the whole
// screen.
//   x_helper toplevels | x_helper popups | x_helper screenshot <png>
//   x_helper press-return            Return in a message box (fails without one)
//   x_helper press <keys> [--box]    e.g. Escape, ctrl+comma, ctrl+shift+f; with
//                                    --box only when a message box stands
//   x_helper type <text> [--box]     types printable ASCII text
//   x_helper title                   the topmost window's title (a dialog's)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Viewable popups (menus, tooltips): override-redirect windows of some size.
std::size_t viewable_popups(Display* d) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::size_t count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state == IsViewable && a.override_redirect && a.c_class == InputOutput && a.width >= 50) ++count;
  }
  if (children) XFree(children);
  return count;
}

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

// A window's title as its toolkit set it (_NET_WM_NAME, else WM_NAME).
std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 4096, False, utf8, &type, &format, &count, &left, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// Presses (then releases) a key combination such as "ctrl+shift+f".
bool press_keys(Display* d, const std::string& spec) {
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= spec.size()) {
    std::size_t plus = spec.find('+', start + 1);  // "+" alone is a key
    std::string name = spec.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    KeySym sym = name == "ctrl" ? XK_Control_L : name == "shift" ? XK_Shift_L : name == "alt" ? XK_Alt_L
                                                                                              : XStringToKeysym(name.c_str());
    if (sym == NoSymbol && name.size() == 1) sym = static_cast<unsigned char>(name[0]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      std::cerr << "x_helper: unknown key " << name << "\n";
      return false;
    }
    codes.push_back(code);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return true;
}

// Types printable ASCII, with Shift where the character needs it.
bool type_text(Display* d, const std::string& text) {
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (unsigned char ch : text) {
    KeySym sym = ch == ' ' ? XK_space : static_cast<KeySym>(ch);
    KeyCode code = XKeysymToKeycode(d, sym);
    if (!code) {
      std::cerr << "x_helper: cannot type " << ch << "\n";
      return false;
    }
    bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
  return true;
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
  } else if (std::strcmp(argv[1], "title") == 0) {
    if (windows.empty()) status = 1;
    else std::cout << window_title(d, windows.back()) << "\n";
  } else if (std::strcmp(argv[1], "popups") == 0) {
    std::cout << viewable_popups(d) << "\n";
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
  } else if ((std::strcmp(argv[1], "press") == 0 || std::strcmp(argv[1], "type") == 0) && argc >= 3) {
    bool box_only = argc == 4 && std::strcmp(argv[3], "--box") == 0;
    if (windows.empty() || (box_only && windows.size() < 2)) {
      status = 1;
    } else {
      XSetInputFocus(d, windows.back(), RevertToParent, CurrentTime);
      XSync(d, False);
      bool ok = std::strcmp(argv[1], "press") == 0 ? press_keys(d, argv[2]) : type_text(d, argv[2]);
      status = ok ? 0 : 2;
    }
  } else {
    status = 2;
  }
  XCloseDisplay(d);
  return status;
}
