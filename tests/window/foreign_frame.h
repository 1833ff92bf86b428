// A window manager's part played by a test on one of the shell's windows, through an X connection of
// its own: the window manager lets the window go (withdrawn), a frame of the test's takes it in and
// moves with it inside at rest, as a frame of a window manager that reparents late does, and the
// window is given back to the window manager at the end. Window ids are X ids.
#pragma once

#include <array>
#include <cstdint>

struct _XDisplay;

class ForeignFrame {
public:
    // An unmanaged frame at `at` (root pixels); false when the display cannot be opened.
    bool open(std::array<int, 2> at);
    ~ForeignFrame();

    // Withdraws `window` and waits until the window manager has let it go, then maps it into the frame
    // at `offset` and waits until it shows. False when the window manager kept it or it did not show.
    bool take(uint64_t window, std::array<int, 2> offset);
    // Moves the frame (the window inside it goes along without an event of its own).
    void move(std::array<int, 2> to);
    // Hands the window back to the window manager (its parent the root again, then mapped there), at
    // `at`, and waits until the window manager manages it again. False when it did not.
    bool give_back(std::array<int, 2> at);

private:
    uint64_t parent_of(uint64_t window) const;
    long managed_state(uint64_t window) const;
    int map_state(uint64_t window) const;  // IsUnmapped, IsUnviewable or IsViewable

    _XDisplay* display_ = nullptr;
    uint64_t frame_ = 0;
    uint64_t window_ = 0;
};
