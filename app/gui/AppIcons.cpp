/*
 * Gives each TAppIcon a QIcon, either the desktop theme's icon or one painted in code by
 * CPaintedIconEngine. The engine maps a 32 by 32 drawing space onto the requested rectangle. It
 * picks colours with PaletteFor from the icon and the mode, and hands the painter to one Draw
 * function per icon. Pixmaps are made by painting into a transparent image of the requested size,
 * so every size comes from the same vector drawing. LoadAppIcon asks ThemeName first, and a null
 * name sends the icon straight to the painted version.
 */
#include "AppIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace orv {

namespace {

// Colours of one drawing; disabled icons are drawn in greys.
struct TPalette {
    // fill is the main area, dark the outline, light the inner marks and accent the badge colour;
    // among the enabled palettes only NewTask gives accent a colour other than white.
    QColor fill, dark, light, accent;
};

TPalette PaletteFor(TAppIcon which, QIcon::Mode mode) {
    // Only Disabled changes the colours: Normal, Active and Selected all get the icon's own
    // palette, and the icon state is never looked at.
    if (mode == QIcon::Disabled)
        return {QColor(0xb8, 0xb8, 0xb8), QColor(0x8c, 0x8c, 0x8c), QColor(0xee, 0xee, 0xee),
                QColor(0xa0, 0xa0, 0xa0)};
    switch (which) {
    case TAppIcon::Start:
        return {QColor(0x3f, 0xb9, 0x50), QColor(0x1f, 0x7a, 0x2e), Qt::white, Qt::white};
    case TAppIcon::Stop:
        return {QColor(0xe0, 0x4b, 0x3c), QColor(0x9c, 0x24, 0x1a), Qt::white, Qt::white};
    case TAppIcon::Delete:
        return {QColor(0xd9, 0x3a, 0x2b), QColor(0x8e, 0x1f, 0x15), Qt::white, Qt::white};
    case TAppIcon::Options:
        return {QColor(0x6b, 0x7b, 0x8c), QColor(0x3b, 0x47, 0x54), Qt::white, Qt::white};
    case TAppIcon::NewTask:
        return {Qt::white, QColor(0x3b, 0x47, 0x54), QColor(0xe8, 0xee, 0xf4),
                QColor(0x2f, 0x9e, 0x44)};
    case TAppIcon::Application:
    case TAppIcon::Question:
    // Application, Question and any value outside the listed cases share the blue palette.
    default:
        return {QColor(0x25, 0x74, 0xd9), QColor(0x13, 0x4a, 0x94), Qt::white, Qt::white};
    }
}

// The badge is centred at (23, 23) with radius 7.5, so it covers the lower-right corner of the
// page, and each arm of the plus reaches 4.2 units from the centre; DrawNewTask calls it last so
// it sits on top.
void DrawPlusBadge(QPainter& p, const TPalette& c) {
    p.setPen(QPen(c.light.darker(400), 1.0));
    p.setBrush(c.accent);
    p.drawEllipse(QPointF(23, 23), 7.5, 7.5);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(23, 18.8), QPointF(23, 27.2));
    p.drawLine(QPointF(18.8, 23), QPointF(27.2, 23));
}

void DrawNewTask(QPainter& p, const TPalette& c) {
    QPainterPath page;
    // The outline leaves out the top-right corner between (18, 2.5) and (24.5, 9), and the fold
    // triangle then fills it in the light colour.
    page.moveTo(6, 2.5);
    page.lineTo(18, 2.5);
    page.lineTo(24.5, 9);
    page.lineTo(24.5, 28.5);
    page.lineTo(6, 28.5);
    page.closeSubpath();
    p.setPen(QPen(c.dark, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(c.fill);
    p.drawPath(page);
    p.setBrush(c.light);
    p.drawPolygon(QPolygonF({QPointF(18, 2.5), QPointF(18, 9), QPointF(24.5, 9)}));
    p.setPen(QPen(c.dark.lighter(160), 1.2));
    for (double y : {13.0, 16.5, 20.0})
        p.drawLine(QPointF(9.5, y), QPointF(20.5, y));
    DrawPlusBadge(p, c);
}

void DrawStart(QPainter& p, const TPalette& c) {
    p.setPen(QPen(c.dark, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c.fill);
    p.drawPolygon(QPolygonF({QPointF(8, 4.5), QPointF(27, 16), QPointF(8, 27.5)}));
}

void DrawStop(QPainter& p, const TPalette& c) {
    p.setPen(QPen(c.dark, 1.4));
    p.setBrush(c.fill);
    p.drawRoundedRect(QRectF(6, 6, 20, 20), 3.5, 3.5);
}

void DrawDelete(QPainter& p, const TPalette& c) {
    // The cross is stroked twice, first a 7-unit dark line and then a 4.4-unit line in the fill
    // colour over it, which leaves a dark edge of (7 - 4.4) / 2 = 1.3 units on each side; in the
    // other order the fill would be hidden.
    p.setPen(QPen(c.dark, 7.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(24, 24));
    p.drawLine(QPointF(24, 8), QPointF(8, 24));
    p.setPen(QPen(c.fill, 4.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(24, 24));
    p.drawLine(QPointF(24, 8), QPointF(8, 24));
}

void DrawOptions(QPainter& p, const TPalette& c) {
    QPainterPath gear;
    const QPointF centre(16, 16);
    const int teeth = 8;
    // Sixteen steps of 22.5 degrees: even steps are tooth tips at radius 13.5 spanning mid ± 9
    // degrees, and odd steps are roots at radius 10 spanning mid ± 13.5. For i = 0 the points fall
    // at -9 and 9 degrees and for i = 1 at 9 and 36, so neighbouring steps meet at the same angle
    // and join by radial edges. Each tip is 18 degrees wide and each gap 27, together 45 per
    // tooth.
    for (int i = 0; i < teeth * 2; ++i) {
        // Alternating outer and inner arcs, each tooth a little narrower at its tip.
        const double radius = (i % 2 == 0) ? 13.5 : 10.0;
        const double half = (i % 2 == 0) ? 9.0 : 13.5;
        const double mid = i * 180.0 / teeth;
        for (double a : {mid - half, mid + half}) {
            const QPointF point(centre.x() + radius * qCos(qDegreesToRadians(a)),
                                centre.y() + radius * qSin(qDegreesToRadians(a)));
            // The first point starts the path; every later one is joined to it by a straight line.
            if (gear.elementCount() == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
    }
    // Closing joins the last root point at 351 degrees back to the first tip point at -9 degrees,
    // the final radial edge.
    gear.closeSubpath();
    gear.addEllipse(centre, 4.2, 4.2);
    // With odd-even filling the circle added inside the gear is left as a hole instead of being
    // filled.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(c.dark, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(c.fill);
    p.drawPath(gear);
}

void DrawApplication(QPainter& p, const TPalette& c) {
    p.setPen(QPen(c.dark, 1.2));
    p.setBrush(c.fill);
    p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    // A downward arrow, a shaft from y 6.5 to 14.5 and then a head pointing at (16, 22.5), with a
    // bar below it at y 24; both are filled without an outline.
    QPainterPath arrow;
    arrow.moveTo(13, 6.5);
    arrow.lineTo(19, 6.5);
    arrow.lineTo(19, 14.5);
    arrow.lineTo(23.5, 14.5);
    arrow.lineTo(16, 22.5);
    arrow.lineTo(8.5, 14.5);
    arrow.lineTo(13, 14.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c.light);
    p.drawPath(arrow);
    p.drawRoundedRect(QRectF(8.5, 24, 15, 2.8), 1.2, 1.2);
}

void DrawQuestion(QPainter& p, const TPalette& c) {
    p.setPen(QPen(c.dark, 1.2));
    p.setBrush(c.fill);
    p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    // The mark as a path, so that it does not depend on the fonts at hand.
    QPainterPath mark;
    // Two cubic curves make the hook, which ends at (16.2, 19.5); with the 1.7-unit round cap that
    // leaves about 1.2 units between the stroke and the top of the dot.
    mark.moveTo(11.5, 12.5);
    mark.cubicTo(11.5, 6.5, 21, 6.5, 21, 12);
    mark.cubicTo(21, 15.5, 16.2, 16, 16.2, 19.5);
    p.setPen(QPen(c.light, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(c.light);
    p.drawEllipse(QPointF(16.2, 24.6), 2.2, 2.2);
}

class CPaintedIconEngine final : public QIconEngine {
public:
    explicit CPaintedIconEngine(TAppIcon which) : m_which(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State) override {
        // save and restore keep the antialiasing, translation and scale out of the caller's
        // painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A square drawing centred in the rectangle (the toolbar's 29x30 is not square).
        const double side = qMin(rect.width(), rect.height());
        // For a 29x30 rectangle at (0, 0) the side is 29, the origin moves to (0, 0.5) and the
        // scale is 29 / 32, about 0.906, so the 32-unit drawing fills 29 pixels.
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 32.0, side / 32.0);
        Draw(*painter, PaletteFor(m_which, mode));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A new QPixmap's contents are undefined, so it is cleared to transparent and everything
        // outside the shapes shows through.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Drawn afresh for every size; the list tells window managers and the tray which sizes
    // to ask for.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new CPaintedIconEngine(m_which); }

private:
    void Draw(QPainter& p, const TPalette& c) const {
        // Every TAppIcon value has its case, and each function draws in the 32-unit space that
        // paint sets up.
        switch (m_which) {
        case TAppIcon::NewTask: return DrawNewTask(p, c);
        case TAppIcon::Start: return DrawStart(p, c);
        case TAppIcon::Stop: return DrawStop(p, c);
        case TAppIcon::Delete: return DrawDelete(p, c);
        case TAppIcon::Options: return DrawOptions(p, c);
        case TAppIcon::Application: return DrawApplication(p, c);
        case TAppIcon::Question: return DrawQuestion(p, c);
        }
    }

    TAppIcon m_which;
};

const char* ThemeName(TAppIcon which) {
    switch (which) {
    case TAppIcon::NewTask: return "document-new";
    case TAppIcon::Start: return "media-playback-start";
    case TAppIcon::Stop: return "media-playback-stop";
    case TAppIcon::Delete: return "edit-delete";
    case TAppIcon::Options: return "preferences-system";
    // The application icon is always painted, never taken from the theme.
    case TAppIcon::Application: return nullptr;
    case TAppIcon::Question: return "dialog-question";
    }
    return nullptr;
}

}  // namespace

QIcon PaintedAppIcon(TAppIcon which) { return QIcon(new CPaintedIconEngine(which)); }

QIcon LoadAppIcon(TAppIcon which) {
    const char* theme = ThemeName(which);
    // The theme is used only when it has the named icon; otherwise the painted version stands in.
    if (theme != nullptr && QIcon::hasThemeIcon(QString::fromLatin1(theme)))
        return QIcon::fromTheme(QString::fromLatin1(theme));
    return PaintedAppIcon(which);
}

}  // namespace orv
