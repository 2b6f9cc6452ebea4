// A client of an X server that does what a person at its screen does: finds windows by title,
// moves the pointer, presses buttons and keys through the XTEST extension (so the program sees
// real input events), and reads the screen's pixels. Xlib stays behind this header, because its
// macros (None, Bool, KeyPress, ...) clash with Qt's names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
    int area() const { return w * h; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The pixels of a rectangle of the screen, row by row, as 0xRRGGBB.
using Picture = std::vector<uint32_t>;

class XScreen
{
public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    // Connects to `display` (":3"); false, with `error` set, when the server cannot be reached
    // or lacks the XTEST extension.
    bool open(const std::string &display);
    std::string error;
    // Whether a connection to the server is open (also when it then lacked XTEST).
    bool connected() const;

    // The whole screen.
    Rect screenRect();
    // Whether a window manager has announced itself on the root window.
    bool windowManagerRunning();
    // The viewable top-level client window titled `title`, or 0.
    unsigned long findWindow(const std::string &title);
    // The client area of `window` in screen coordinates; false when it is gone.
    bool windowRect(unsigned long window, Rect &rect);
    // The window that has the keyboard focus, 0 when none.
    unsigned long focusWindow();
    // The widths of the window manager's frame around `window`: left, right, top, bottom;
    // false when it has announced none.
    bool frameExtents(unsigned long window, int (&extents)[4]);

    bool grab(const Rect &rect, Picture &picture);

    void movePointer(int x, int y);
    // `flush` false leaves the event in Xlib's buffer, to go with the next one.
    void button(bool down, bool flush = true);
    // `keysym` names an X key symbol ("Return", "Escape", "X", "underscore"); Shift is held
    // around the key when the symbol needs it.
    bool key(const std::string &keysym, bool down);
    // The key symbol that types the printable ASCII character `c`.
    static std::string keysymFor(char c);
    // Types the character `c` (a Unicode code point), which the keyboard map may not hold: it
    // is then given to a key that has no symbol, as on a keyboard of another language.
    bool typeChar(uint32_t c);

    // Holds `text` (UTF-8) as the clipboard and the selection, as a program that copied it
    // does, and hands it to whoever pastes it, until another copy or clearClipboard().
    bool offerClipboard(const std::string &text);
    void clearClipboard();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
