// click_at_map TITLE X Y: waits for a top-level window named TITLE to be
// mapped and clicks (button 1, pressed and released) at X,Y inside it at that
// very moment, as a user who clicks the instant the window shows, before the
// program has had a turn of its event loop (or, where its layout is still
// settling, the moment a control lies under the point). The click goes to the
// innermost window at the point, as the server would send a real one. Prints the clicked
// window and exits 0; 1 when the display cannot be opened, no such window
// maps within two minutes, or the point is outside it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool named(Display* display, Window window, const char* title) {
    char* name = nullptr;
    const bool same =
        XFetchName(display, window, &name) != 0 && name != nullptr && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    return same;
}

// The innermost window at x,y of window (coordinates relative to it), and the
// point relative to that window.
Window innermost(Display* display, Window window, int& x, int& y) {
    for (;;) {
        Window child = None, below = None;
        int cx = 0, cy = 0;
        if (!XTranslateCoordinates(display, window, window, x, y, &cx, &cy, &child) || child == None)
            return window;
        XTranslateCoordinates(display, window, child, x, y, &cx, &cy, &below);
        window = child;
        x = cx;
        y = cy;
    }
}

void send_button(Display* display, Window target, Window root, int x, int y, int root_x, int root_y,
                 bool press) {
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = target;
    event.xbutton.root = root;
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = root_x;
    event.xbutton.y_root = root_y;
    event.xbutton.state = press ? 0 : Button1Mask;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
}

int click(Display* display, Window root, Window window, int at_x, int at_y) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || at_x < 0 || at_y < 0 ||
        at_x >= attributes.width || at_y >= attributes.height) {
        std::fprintf(stderr, "click_at_map: %d,%d is outside the window\n", at_x, at_y);
        return 1;
    }
    int root_x = 0, root_y = 0;
    Window child = None;
    XTranslateCoordinates(display, window, root, at_x, at_y, &root_x, &root_y, &child);
    // The window's layout may still be settling when it maps (on a busy
    // machine its panels are placed a moment later): the click waits until a
    // control-sized window lies under the point, asking as often as the
    // server answers, for ten seconds at the most.
    int x = at_x, y = at_y;
    Window target = None;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        x = at_x;
        y = at_y;
        target = innermost(display, window, x, y);
        XWindowAttributes under;
        if (target != window && XGetWindowAttributes(display, target, &under) && under.width <= 400 &&
            under.height <= 100)
            break;
        if (std::chrono::steady_clock::now() >= settle) break;
    }
    send_button(display, target, root, x, y, root_x, root_y, true);
    send_button(display, target, root, x, y, root_x, root_y, false);
    XSync(display, False);
    std::printf("clicked 0x%lx at %d,%d\n", target, x, y);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: click_at_map TITLE X Y\n");
        return 2;
    }
    const char* title = argv[1];
    const int at_x = std::atoi(argv[2]);
    const int at_y = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "click_at_map: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // Every new top-level window is watched for its map from its creation on.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);

    // The named window, once mapped, until its content is mapped too.
    Window window = None;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
        } else if (event.type == MapNotify && event.xmap.event == event.xmap.window &&
                   named(display, event.xmap.window, title)) {
            // The named window is mapped; the program maps its content inside it next.
            window = event.xmap.window;
            XSelectInput(display, window, SubstructureNotifyMask);
            Window root_return = None, parent = None, *children = nullptr;
            unsigned count = 0;
            bool viewable = false;
            if (XQueryTree(display, window, &root_return, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) {
                    XWindowAttributes attributes;
                    if (XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable)
                        viewable = true;
                }
                if (children) XFree(children);
            }
            if (viewable) return click(display, root, window, at_x, at_y);
        } else if (event.type == MapNotify && window != None && event.xmap.event == window) {
            return click(display, root, window, at_x, at_y);
        }
    }
    std::fprintf(stderr, "click_at_map: no window named %s was mapped\n", title);
    XCloseDisplay(display);
    return 1;
}
