#pragma once
// The application's colours. By default the style and palette the desktop gives; a dark look
// (the Fusion style with a dark palette) when the user asks for it. Qt 6.4 has no portable way
// to learn the desktop's colour scheme, so the wish is read from the environment:
//   ORVANTH_DARK=1   dark look
//   ORVANTH_DARK=0   the desktop's look, even when GTK_THEME names a dark theme
//   otherwise        dark when GTK_THEME names a dark variant ("Adwaita:dark", "Foo-dark")
// Everything the program paints itself takes its colours from the palette, so it follows.
#include <QPalette>
#include <QString>

class QLabel;

namespace orv {

// Whether the environment above asks for the dark look.
bool WantsDarkLook(const QString& orvanthDark, const QString& gtkTheme);
// Reads the environment.
bool WantsDarkLook();
// A dark palette with readable text, links, selection and disabled texts.
QPalette DarkPalette();
// Switches the running application to the dark look when it is wanted. Call once, after the
// QApplication exists and before the first window is made.
void ApplyAppLook();
// The colour of a message that says what is wrong: a red that stays readable on the palette's
// window colour (a deep red on a light window, a light red on a dark one).
QColor ProblemTextColor(const QPalette& palette);
// Gives a label that colour, for its current palette.
void StyleAsProblem(QLabel* label);

}  // namespace orv
