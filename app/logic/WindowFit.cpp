/*
 * Places remembered window geometry on the current screens. FitWindowToScreens picks the first
 * area that Overlaps the wanted rectangle, or else the first area. Within that area it clamps the
 * size and then the position.
 */
#include "WindowFit.h"

#include <algorithm>

namespace orv {

bool Overlaps(const TScreenRect& a, const TScreenRect& b) {
    // Comparisons are strict, so touching edges and empty rectangles never overlap.
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
           b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TScreenRect FitWindowToScreens(const TScreenRect& wanted, const std::vector<TScreenRect>& areas,
                               int titleBar, int minWidth, int minHeight) {
    if (areas.empty())
        return wanted;
    const TScreenRect* home = &areas.front();
    for (const TScreenRect& area : areas) {
        if (Overlaps(area, wanted)) {
            home = &area;
            break;
        }
    }
    const TScreenRect& area = *home;
    // The title bar is limited so that at least one pixel row of the area remains below it.
    titleBar = std::clamp(titleBar, 0, std::max(area.height - 1, 0));
    const int roomHeight = area.height - titleBar;
    TScreenRect fitted;
    // The minimum yields to a narrower area: wanted 100 with minimum 200 gives 200 on a 1920-wide
    // area, and 150 on a 150-wide one.
    fitted.width = std::min(std::max(wanted.width, std::min(minWidth, area.width)), area.width);
    fitted.height =
        std::min(std::max(wanted.height, std::min(minHeight, roomHeight)), roomHeight);
    // Within the area: the title bar's top at area.y at the highest, the bottom edge inside.
    fitted.x = std::clamp(wanted.x, area.x, area.x + area.width - fitted.width);
    // The lowest y leaves the title bar's height free above the window inside the area.
    fitted.y = std::clamp(wanted.y, area.y + titleBar, area.y + area.height - fitted.height);
    return fitted;
}

}  // namespace orv
