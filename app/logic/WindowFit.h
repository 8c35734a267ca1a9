#pragma once
// Where a remembered window goes on the screens there are now. The settings file keeps the
// window's place and size from the last run; the screen may since be smaller, gone, or scaled
// up (a size in logical pixels that fit at 1x no longer fits at 2x).
#include <vector>

namespace orv {

struct TScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const TScreenRect&) const = default;
};

// Whether the two rectangles share at least one pixel.
bool Overlaps(const TScreenRect& a, const TScreenRect& b);

// The place for the remembered geometry `wanted` (the window's inside, without the title
// bar of `titleBar` pixels above it) given the available area of each screen:
// - on the first screen it overlaps, cut to that screen's area (the title bar's height left
//   free above it) and moved so that all of it, title bar included, lies inside;
// - on no screen (the screen is gone), the same against the first screen's area;
// - no screens at all: unchanged.
// The size never goes below `minWidth` x `minHeight` unless the screen itself is smaller.
TScreenRect FitWindowToScreens(const TScreenRect& wanted, const std::vector<TScreenRect>& areas,
                               int titleBar, int minWidth = 200, int minHeight = 150);

}  // namespace orv
