/*
 * Chooses between the desktop's look and a dark one, and supplies the colours for that choice.
 * WantsDarkLook decides from two environment strings. ApplyAppLook then installs the Fusion style
 * and DarkPalette for the whole application. ProblemTextColor and StyleAsProblem pick a red for
 * error labels by how light the palette's window colour is.
 */
#include "AppLook.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>

namespace orv {

bool WantsDarkLook(const QString& orvanthDark, const QString& gtkTheme) {
    // Both inputs are trimmed, and only the theme is lowercased: " Adwaita:Dark" becomes
    // "adwaita:dark" and counts as dark, while an ORVANTH_DARK of "yes" is neither 1 nor 0 and
    // falls through to the theme test.
    const QString wish = orvanthDark.trimmed();
    if (wish == u"1")
        return true;
    if (wish == u"0")
        return false;
    const QString theme = gtkTheme.trimmed().toLower();
    return theme.endsWith(u":dark") || theme.endsWith(u"-dark");
}

bool WantsDarkLook() {
    return WantsDarkLook(qEnvironmentVariable("ORVANTH_DARK"), qEnvironmentVariable("GTK_THEME"));
}

QPalette DarkPalette() {
    const QColor window(0x2d, 0x2f, 0x33);
    const QColor base(0x1e, 0x20, 0x23);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor disabledText(0x80, 0x84, 0x8a);
    const QColor highlight(0x2f, 0x6f, 0xc4);
    // Each plain setColor sets a role for every colour group, so these come first; the Disabled
    // and Inactive overrides below must follow them or they would be overwritten.
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x28, 0x2c));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3d, 0x42));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x38, 0x3b, 0x40));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    // The shades Fusion draws frames and bevels with, from light to dark.
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4d, 0x53));
    palette.setColor(QPalette::Midlight, QColor(0x3e, 0x41, 0x46));
    palette.setColor(QPalette::Mid, QColor(0x24, 0x26, 0x29));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1b, 0x1d));
    palette.setColor(QPalette::Shadow, QColor(0x0c, 0x0c, 0x0d));
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x6c, 0xb2, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xb4, 0x9c, 0xff));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4d, 0x53));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    // A list without focus keeps its selection visible but quieter.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x3a, 0x52, 0x74));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return palette;
}

void ApplyAppLook() {
    if (!WantsDarkLook())
        return;
    // Fusion draws everything from the palette; other styles may paint light bitmaps.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // When Fusion cannot be created, the dark palette is still set on the current style.
    QApplication::setPalette(DarkPalette());
}

QColor ProblemTextColor(const QPalette& palette) {
    // Lightness runs from 0 to 255; the dark palette's window colour has a lightness of about 48
    // and so gets the light red.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x7b, 0x72)
                                                             : QColor(0xc6, 0x28, 0x28);
}

void StyleAsProblem(QLabel* label) {
    // Only WindowText changes, on a copy of the label's own palette, and the colour is picked once
    // from the palette in force at the call.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ProblemTextColor(palette));
    label->setPalette(palette);
}

}  // namespace orv
