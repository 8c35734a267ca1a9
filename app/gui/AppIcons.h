#pragma once
// The program's icons: the application icon, the five toolbar images and the question mark
// of the confirmations.
//
// The desktop's icon theme is used where it has a matching icon; otherwise the icons are
// drawn as vectors at whatever size and pixel ratio is asked, so they stay sharp at the
// toolbar's 29x30 and on high-DPI screens alike.
#include <QIcon>

namespace orv {

enum class TAppIcon { Application, NewTask, Start, Stop, Delete, Options, Question };

// The theme icon when the desktop has one (not for the application icon), else our own.
QIcon LoadAppIcon(TAppIcon which);
// Always our own drawing.
QIcon PaintedAppIcon(TAppIcon which);

}  // namespace orv
