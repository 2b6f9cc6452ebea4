/*
 * Drives an X server over one Xlib connection held in Impl: window lookups, screen grabs and faked
 * input go through it, while an offered clipboard gets a second connection with its own thread.
 * open() sets up the connection, root window, visual and atoms, so it must succeed before the
 * calls that talk to the server. Input calls queue fake events and then sync, except button() with
 * `flush` false, whose event waits in the buffer. A key's press and release are separate calls
 * linked by the Shift state in Impl.
 */
#include "tests/support/xscreen.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <utility>

namespace {

// Windows come and go while the tree is walked; a request on a vanished one is no error here.
int ignoreErrors(Display *, XErrorEvent *)
{
    // Xlib's default handler would end the process. The value returned here is ignored; callers
    // notice a vanished window by the failed result of their own request.
    return 0;
}

} // namespace

namespace {

// Owns the clipboard on a connection and a thread of its own, answering every request for it
// (Xlib's connections are not shared between threads).
class ClipboardOwner
{
public:
    // Takes over `dpy`, which the destructor closes. All setup on the connection happens before
    // the thread starts; from then until the join, serve() alone uses it.
    ClipboardOwner(Display *dpy, std::string text) : m_dpy(dpy), m_text(std::move(text))
    {
        // Never mapped, so it doesn't show; it exists because a selection must be owned by a
        // window.
        m_window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        m_targets = XInternAtom(dpy, "TARGETS", False);
        m_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        m_plain = XInternAtom(dpy, "text/plain;charset=utf-8", False);
        const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        // The primary selection is taken too, for programs that paste it with the middle button.
        for (const Atom selection : {clipboard, Atom(XA_PRIMARY)})
            XSetSelectionOwner(dpy, selection, m_window, CurrentTime);
        // XSetSelectionOwner doesn't report whether it worked, so the server is asked who owns the
        // clipboard now. Without ownership no thread is started.
        m_owned = XGetSelectionOwner(dpy, clipboard) == m_window;
        XFlush(dpy);
        if (m_owned)
            m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        // The thread must have ended before the connection is closed under it. Closing also
        // destroys the window, and with it the ownership of both selections.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        XCloseDisplay(m_dpy);
    }
    bool owned() const { return m_owned; }

private:
    void serve()
    {
        while (!m_stop) {
            // The queue is emptied before polling: events Xlib has already read from the socket
            // would not wake poll().
            while (XPending(m_dpy)) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == SelectionRequest)
                    answer(e.xselectionrequest);
            }
            pollfd p {ConnectionNumber(m_dpy), POLLIN, 0};
            // Waits 20 ms at the most, so a set m_stop is noticed soon even when nobody asks for
            // the clipboard.
            poll(&p, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent &request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor that the conversion was refused. It stays so for a target other
        // than those offered below.
        reply.property = None;
        // Older clients may leave the property out; the convention is then to use the target's
        // name as the property.
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == m_targets) {
            // Format 32 data is handed to Xlib as an array of longs, which is what Atom is. The
            // count of 4 in the call must follow this list.
            const Atom offered[] = {m_targets, m_utf8, m_plain, XA_STRING};
            XChangeProperty(m_dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered), 4);
            reply.property = property;
        } else if (request.target == m_utf8 || request.target == m_plain
                   || request.target == XA_STRING) {
            XChangeProperty(m_dpy, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(m_text.data()),
                            int(m_text.size()));
            reply.property = property;
        }
        // Sent after the property is written, because the requestor reads the property on
        // receiving this event. A refusal is sent too, so that the requestor need not wait for a
        // timeout.
        XSendEvent(m_dpy, request.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
        XFlush(m_dpy);
    }

    Display *m_dpy;
    std::string m_text;
    Window m_window = 0;
    Atom m_targets = 0, m_utf8 = 0, m_plain = 0;
    bool m_owned = false;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace

struct XScreen::Impl
{
    Display *dpy = nullptr;
    std::string displayName;
    std::unique_ptr<ClipboardOwner> clipboard;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    bool shm = false;
    // One shared-memory image per size grabbed, so a grab costs no copy through the socket.
    struct ShmImage
    {
        XImage *image = nullptr;
        XShmSegmentInfo info {};
    };
    std::vector<ShmImage> images;
    Atom wmCheck = 0, netWmName = 0, utf8 = 0;
    // Set while key() holds Shift down on the server, from the press that needed it to the next
    // key release.
    bool shifted = false;

    ~Impl()
    {
        clipboard.reset();
        if (!dpy)
            return;
        // The server detaches first, then the image header goes, then this process's mapping. The
        // address is taken from `info`, which outlives the image.
        for (ShmImage &s : images) {
            XShmDetach(dpy, &s.info);
            XDestroyImage(s.image);
            shmdt(s.info.shmaddr);
        }
        XCloseDisplay(dpy);
    }

    // Null means that no shared image could be made for this size; grab() then fetches the pixels
    // through the socket.
    XImage *shmImage(int w, int h)
    {
        for (ShmImage &s : images)
            if (s.image->width == w && s.image->height == h)
                return s.image;
        ShmImage s;
        s.image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &s.info,
                                  unsigned(w), unsigned(h));
        if (!s.image)
            return nullptr;
        // Sized by bytes_per_line rather than by width, since rows may be padded.
        s.info.shmid = shmget(IPC_PRIVATE, size_t(s.image->bytes_per_line) * size_t(h),
                              IPC_CREAT | 0600);
        if (s.info.shmid < 0) {
            XDestroyImage(s.image);
            return nullptr;
        }
        s.info.shmaddr = s.image->data = static_cast<char *>(shmat(s.info.shmid, nullptr, 0));
        s.info.readOnly = False;
        const bool attached
                = s.info.shmaddr != reinterpret_cast<char *>(-1) && XShmAttach(dpy, &s.info);
        // XShmAttach merely queues its request; the sync has the server handle it before the
        // segment is marked for removal.
        XSync(dpy, False);
        // Removed once both sides are attached; it goes when the last one detaches.
        shmctl(s.info.shmid, IPC_RMID, nullptr);
        if (!attached) {
            s.image->data = nullptr;
            XDestroyImage(s.image);
            return nullptr;
        }
        images.push_back(s);
        return s.image;
    }

    // Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME. A window with neither
    // gives an empty string.
    std::string title(Window w)
    {
        std::string result;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        // The length counts 32-bit units, so 1024 reads up to 4096 bytes of the title.
        if (XGetWindowProperty(dpy, w, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                               &after, &data)
                    == Success
            && data) {
            result.assign(reinterpret_cast<char *>(data), count);
            XFree(data);
            return result;
        }
        char *name = nullptr;
        if (XFetchName(dpy, w, &name) && name) {
            result = name;
            XFree(name);
        }
        return result;
    }

    // Searches depth first and stops at the first match. `depthLeft` is the number of further
    // levels below the children of `w`: with 2 at the root, its children, their children and the
    // level below those are compared. A window that vanished during the walk, or isn't viewable,
    // is skipped with all it contains.
    Window find(Window w, const std::string &wanted, int depthLeft)
    {
        Window rootReturn, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &rootReturn, &parent, &children, &n))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (title(children[i]) == wanted)
                found = children[i];
            else if (depthLeft > 0)
                found = find(children[i], wanted, depthLeft - 1);
        }
        if (children)
            XFree(children);
        return found;
    }
};

XScreen::XScreen() : d(std::make_unique<Impl>()) { }

// Defined here because unique_ptr can delete Impl only where the type is complete.
XScreen::~XScreen() = default;

bool XScreen::open(const std::string &display)
{
    error.clear();
    // The handler holds for the whole process, so it covers the clipboard's connection as well.
    XSetErrorHandler(ignoreErrors);
    d->dpy = XOpenDisplay(display.c_str());
    // Kept so that offerClipboard() can connect to the same server again.
    d->displayName = display;
    if (!d->dpy) {
        error = "cannot connect to the X server " + display;
        return false;
    }
    int event, errorBase, major, minor;
    if (!XTestQueryExtension(d->dpy, &event, &errorBase, &major, &minor)) {
        // The connection stays open here, but the root window, visual and atoms below are not set.
        error = "the X server has no XTEST extension";
        return false;
    }
    const int screen = DefaultScreen(d->dpy);
    d->root = RootWindow(d->dpy, screen);
    d->visual = DefaultVisual(d->dpy, screen);
    d->depth = DefaultDepth(d->dpy, screen);
    d->shm = XShmQueryExtension(d->dpy);
    d->wmCheck = XInternAtom(d->dpy, "_NET_SUPPORTING_WM_CHECK", False);
    d->netWmName = XInternAtom(d->dpy, "_NET_WM_NAME", False);
    d->utf8 = XInternAtom(d->dpy, "UTF8_STRING", False);
    return true;
}

bool XScreen::connected() const
{
    return d->dpy != nullptr;
}

Rect XScreen::screenRect()
{
    const int screen = DefaultScreen(d->dpy);
    return {0, 0, DisplayWidth(d->dpy, screen), DisplayHeight(d->dpy, screen)};
}

bool XScreen::windowManagerRunning()
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    // The property must hold exactly one window id; one of another type comes back with a count of
    // 0.
    const bool found = XGetWindowProperty(d->dpy, d->root, d->wmCheck, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data)
                    == Success
            && data && count == 1;
    if (data)
        XFree(data);
    return found;
}

unsigned long XScreen::findWindow(const std::string &title)
{
    // Client windows sit at most two levels down: in the window manager's frame.
    return d->find(d->root, title, 2);
}

bool XScreen::windowRect(unsigned long window, Rect &rect)
{
    XWindowAttributes a;
    Window child;
    int x, y;
    // The attributes give a position relative to the parent, which may be the window manager's
    // frame, so the window's own origin is translated to root coordinates instead.
    if (!XGetWindowAttributes(d->dpy, window, &a)
        || !XTranslateCoordinates(d->dpy, window, d->root, 0, 0, &x, &y, &child))
        return false;
    rect = {x, y, a.width, a.height};
    return true;
}

unsigned long XScreen::focusWindow()
{
    Window w = 0;
    int revert;
    XGetInputFocus(d->dpy, &w, &revert);
    // PointerRoot is a mode, not a window: the focus follows the pointer. It is reported as 0,
    // like no focus at all.
    return w == PointerRoot ? 0 : w;
}

bool XScreen::frameExtents(unsigned long window, int (&extents)[4])
{
    const Atom name = XInternAtom(d->dpy, "_NET_FRAME_EXTENTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(d->dpy, window, name, 0, 4, False, XA_CARDINAL, &type,
                                          &format, &count, &after, &data)
                    == Success
            && data && count == 4;
    if (found) {
        // Xlib returns format 32 items as longs, 8 bytes each on 64-bit systems, so reading them
        // as int would pick up the wrong halves. `extents` is left untouched when the property is
        // missing.
        for (int i = 0; i < 4; ++i)
            extents[i] = int(reinterpret_cast<long *>(data)[i]);
    }
    if (data)
        XFree(data);
    return found;
}

bool XScreen::grab(const Rect &rect, Picture &picture)
{
    XImage *image = nullptr;
    bool shared = false;
    if (d->shm) {
        image = d->shmImage(rect.w, rect.h);
        shared = image && XShmGetImage(d->dpy, d->root, image, rect.x, rect.y, AllPlanes);
        if (!shared)
            image = nullptr;
    }
    // Also reached when the shared grab failed, so a server without usable shared memory still
    // delivers pixels.
    if (!image)
        image = XGetImage(d->dpy, d->root, rect.x, rect.y, unsigned(rect.w), unsigned(rect.h),
                          AllPlanes, ZPixmap);
    if (!image)
        return false;
    picture.resize(size_t(rect.area()));
    uint32_t *out = picture.data();
    // This layout already matches a Picture's 0xRRGGBB words apart from the top byte, so rows are
    // copied whole. Other layouts take the slower XGetPixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < rect.h; ++y) {
        if (direct) {
            std::memcpy(out, image->data + size_t(y) * size_t(image->bytes_per_line),
                        size_t(rect.w) * 4);
            // The top byte is padding or alpha; clearing it lets pixels be compared as plain
            // colours.
            for (int x = 0; x < rect.w; ++x)
                out[x] &= 0xffffffu;
            out += rect.w;
        } else {
            for (int x = 0; x < rect.w; ++x)
                *out++ = uint32_t(XGetPixel(image, x, y)) & 0xffffffu;
        }
    }
    // A shared image belongs to `images` and is freed with Impl; just the one from XGetImage is
    // this call's own.
    if (!shared)
        XDestroyImage(image);
    return true;
}

void XScreen::movePointer(int x, int y)
{
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(d->dpy, -1, x, y, CurrentTime);
    XSync(d->dpy, False);
}

void XScreen::button(bool down, bool flush)
{
    // Button 1 is the left one by default.
    XTestFakeButtonEvent(d->dpy, 1, down, CurrentTime);
    if (flush)
        XSync(d->dpy, False);
}

bool XScreen::key(const std::string &keysym, bool down)
{
    const KeySym sym = XStringToKeysym(keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d->dpy, sym);
    // An unknown name, or a symbol on no key, sends nothing.
    if (!code)
        return false;
    // Compares the key's unshifted and shifted symbols. For "X" the key gives x without Shift and
    // X with it, so Shift is needed; for "x" the first level already matches.
    const bool needsShift = XkbKeycodeToKeysym(d->dpy, code, 0, 0) != sym
            && XkbKeycodeToKeysym(d->dpy, code, 0, 1) == sym;
    const KeyCode shift = XKeysymToKeycode(d->dpy, XK_Shift_L);
    // Shift goes down before the key and comes up after it, so the program sees the shifted symbol
    // throughout. The flag keeps a second press from sending Shift again.
    if (down && needsShift && !d->shifted) {
        XTestFakeKeyEvent(d->dpy, shift, True, CurrentTime);
        d->shifted = true;
    }
    XTestFakeKeyEvent(d->dpy, code, down, CurrentTime);
    if (!down && d->shifted) {
        XTestFakeKeyEvent(d->dpy, shift, False, CurrentTime);
        d->shifted = false;
    }
    XSync(d->dpy, False);
    return true;
}

std::string XScreen::keysymFor(char c)
{
    // Printable ASCII characters are their own key symbols.
    const char *name = XKeysymToString(KeySym(static_cast<unsigned char>(c)));
    return name ? name : std::string();
}

bool XScreen::typeChar(uint32_t c)
{
    // Latin-1 characters are their own key symbols, the others U+ symbols.
    const KeySym sym = c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c);
    // Only the Latin-1 names are Xlib's own; a U+ symbol's name is allocated anew on each call.
    if (c < 0x100 && (c < 0x80 || XKeysymToKeycode(d->dpy, sym)))
        return key(XKeysymToString(sym) ? XKeysymToString(sym) : "", true)
                && key(XKeysymToString(sym) ? XKeysymToString(sym) : "", false);
    // The U+ form of the euro sign, 0x20AC, is 0x010020AC. Latin-1 characters that have a key were
    // already handled above.
    if (const KeyCode mapped = XKeysymToKeycode(d->dpy, sym); mapped && c >= 0x100) {
        // A spare key given this symbol on both levels before: no modifier needed.
        XTestFakeKeyEvent(d->dpy, mapped, True, CurrentTime);
        XTestFakeKeyEvent(d->dpy, mapped, False, CurrentTime);
        XSync(d->dpy, False);
        return true;
    }
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d->dpy, &first, &last);
    KeySym *map = XGetKeyboardMapping(d->dpy, KeyCode(first), last - first + 1, &perCode);
    if (!map)
        return false;
    int spare = 0;
    // Looks from the highest code down for a key with no symbol on any level. The map holds
    // `perCode` entries per key: with first 8 and perCode 7, code 10 starts at entry 14.
    for (int code = last; code >= first && !spare; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[(code - first) * perCode + i] == NoSymbol;
        if (empty)
            spare = code;
    }
    XFree(map);
    if (!spare)
        return false;
    // The symbol stays on this key afterwards, so each character remapped this way uses up a spare
    // key. When none is left, the call returns false.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d->dpy, spare, 2, syms, 1);
    // The new mapping must reach the server before the key press that relies on it.
    XSync(d->dpy, False);
    XTestFakeKeyEvent(d->dpy, KeyCode(spare), True, CurrentTime);
    XTestFakeKeyEvent(d->dpy, KeyCode(spare), False, CurrentTime);
    XSync(d->dpy, False);
    return true;
}

bool XScreen::offerClipboard(const std::string &text)
{
    // The previous owner is stopped and its connection closed first, so its text is no longer on
    // offer even if the new connection fails.
    d->clipboard.reset();
    Display *own = XOpenDisplay(d->displayName.c_str());
    if (!own)
        return false;
    // The owner takes over the connection and closes it, also when it didn't get the clipboard and
    // false is returned.
    d->clipboard = std::make_unique<ClipboardOwner>(own, text);
    return d->clipboard->owned();
}

void XScreen::clearClipboard()
{
    // Waits for the serving thread to end; closing its connection then gives up both selections.
    d->clipboard.reset();
}
