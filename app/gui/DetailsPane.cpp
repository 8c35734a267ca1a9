/*
 * Builds the details pane and draws its two graphics. A scrolling two-column layout holds a form
 * of task fields with three buttons on the left, and a progress map and a speed graph on the
 * right. ShowDetails puts texts, map cells and speed samples computed elsewhere into the labels
 * and the two drawing widgets; ShowNothing blanks them all and disables the buttons. The map
 * colours each cell from ClassifyMapCell in a grid 64 cells wide, and the graph draws its samples
 * against a window of a fixed number of slots. Both widgets repaint only when their data changes.
 */
#include "DetailsPane.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "QtText.h"
#include "logic/ListGlance.h"

namespace orv {

namespace {

// The grid is always this many cells wide; the number of rows follows from the cell count.
constexpr int kMapColumns = 64;
constexpr int kMapRows = CProgressMapWidget::kCells / kMapColumns;

// name is both the label's object name and the key into m_fields and m_captions; caption is the
// text shown beside it.
struct TField {
    const char* name;
    const char* caption;
};

// Rows appear in the form in this order.
constexpr TField kFields[] = {
    {"url", "URL:"},
    {"referer", "Referer:"},
    {"saveFolder", "Save folder:"},
    {"fileName", "File name:"},
    {"size", "Size:"},
    {"downloaded", "Downloaded:"},
    {"speed", "Speed:"},
    {"state", "State:"},
    {"error", "Error:"},
    {"serverReply", "Server reply:"},
    {"connections", "Connections in use:"},
};

// Blends each colour channel linearly: a share of 0 gives a, 1 gives b, and 0.5 between black and
// white gives a middle grey. The result is opaque.
QColor Mix(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

// A swatch and its text, for the map's legend.
QWidget* LegendEntry(const QColor& color, const QString& text, QWidget* parent) {
    auto* entry = new QWidget(parent);
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* swatch = new QLabel(entry);
    // The swatch is two thirds of a text line high and is drawn at device pixels, so at a ratio of
    // 2 a 10-point side becomes a 20-pixel pixmap that stays sharp.
    const int side = swatch->fontMetrics().height() * 2 / 3;
    const qreal ratio = entry->devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(color);
    {
        // An edge, so that a swatch as light as the window still shows.
        QPainter painter(&pixmap);
        QColor edge = entry->palette().color(QPalette::WindowText);
        edge.setAlpha(90);
        painter.setPen(QPen(edge, 0));
        // Inset by one device pixel so that the right and bottom edges of the cosmetic pen fall
        // inside the pixmap.
        painter.drawRect(QRectF(0, 0, side - 1.0 / ratio, side - 1.0 / ratio));
    }
    swatch->setPixmap(pixmap);
    layout->addWidget(swatch);
    layout->addWidget(new QLabel(text, entry));
    return entry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CProgressMapWidget::CProgressMapWidget(QWidget* parent) : QWidget(parent) {
    // The widget widens with the pane but keeps the height of its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// 8 pixels per column preferred (3 at least) and 10 per row, plus 4 for the 2-pixel border on each
// side that paintEvent leaves; at 64 columns the preferred width is 516.
QSize CProgressMapWidget::sizeHint() const { return {kMapColumns * 8 + 4, kMapRows * 10 + 4}; }
QSize CProgressMapWidget::minimumSizeHint() const {
    return {kMapColumns * 3 + 4, kMapRows * 10 + 4};
}

void CProgressMapWidget::SetCells(const std::vector<uint8_t>& cells) {
    // Called on every refresh, so an unchanged map costs no repaint.
    if (cells == m_cells)
        return;
    m_cells = cells;
    update();
}

QColor CProgressMapWidget::CellColor(const TMapCellClass& cell) const {
    // Fixed hues that read on light and dark palettes alike; only "missing" follows the
    // palette, a shade off the field's own colour.
    switch (cell.kind) {
    case TMapCellKind::Done:
        return QColor(0x3b, 0x9b, 0x4b);
    case TMapCellKind::Partial:
        return QColor(0xa8, 0xd8, 0xa8);
    case TMapCellKind::Fetching:
        // FetchingDarkness is read as a percentage: 0 gives the light blue, 100 the dark one, 50
        // halfway between.
        return Mix(QColor(0x7c, 0xb8, 0xf0), QColor(0x0d, 0x3c, 0x8c),
                   FetchingDarkness(cell.connections) / 100.0);
    case TMapCellKind::Missing:
    default:
        // Missing cells, and any kind not handled above, are 9% of the way from the field's
        // background towards its text colour.
        return Mix(palette().color(QPalette::Base), palette().color(QPalette::Text), 0.09);
    }
}

void CProgressMapWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Background and a faint frame come first, so an empty map still shows its outline.
    painter.fillRect(rect(), palette().color(QPalette::Base));
    QColor edge = palette().color(QPalette::Text);
    edge.setAlpha(60);
    painter.setPen(QPen(edge, 0));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // With no cells there is no grid, only a note in the middle.
    if (m_cells.empty()) {
        QColor textColor = palette().color(QPalette::Text);
        textColor.setAlpha(150);
        painter.setPen(textColor);
        painter.drawText(rect(), Qt::AlignCenter,
                         QStringLiteral("No map yet"));
        return;
    }
    // Boxes with a one-pixel gap, so that single cells stay visible in a long run.
    const QRect inner = rect().adjusted(2, 2, -2, -2);
    // The extra pixel lets each cell's one-pixel gap fit the inner width exactly: an inner width
    // of 511 gives 8.0 per cell, a 7-pixel box and then a gap.
    const double cellWidth = static_cast<double>(inner.width() + 1) / kMapColumns;
    const double cellHeight = static_cast<double>(inner.height() + 1) / kMapRows;
    for (int i = 0; i < CProgressMapWidget::kCells; ++i) {
        // Cells past the end of the given vector are drawn as a value-initialised class.
        const TMapCellClass cell = i < static_cast<int>(m_cells.size())
                                       ? ClassifyMapCell(m_cells[static_cast<size_t>(i)])
                                       : TMapCellClass{};
        const int column = i % kMapColumns;
        const int row = i / kMapColumns;
        const int x0 = inner.x() + static_cast<int>(column * cellWidth);
        const int x1 = inner.x() + static_cast<int>((column + 1) * cellWidth) - 1;
        const int y0 = inner.y() + static_cast<int>(row * cellHeight);
        const int y1 = inner.y() + static_cast<int>((row + 1) * cellHeight) - 1;
        // The corners are inclusive; stopping one pixel short of x1 and y1 leaves the gap to the
        // next cell.
        painter.fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)),
                         CellColor(cell));
    }
}

// ---------------------------------------------------------------------------------------------

CSpeedGraphWidget::CSpeedGraphWidget(QWidget* parent) : QWidget(parent) {
    // The graph takes the space left over in both directions.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize CSpeedGraphWidget::sizeHint() const { return {360, 90}; }
QSize CSpeedGraphWidget::minimumSizeHint() const { return {180, 60}; }

void CSpeedGraphWidget::SetSamples(const std::deque<int64_t>& samples, size_t capacity) {
    // At least 2, so that the step between samples never divides by zero.
    capacity = std::max<size_t>(capacity, 2);
    if (samples == m_samples && capacity == m_capacity)
        return;
    m_samples = samples;
    m_capacity = capacity;
    update();
}

void CSpeedGraphWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    QColor gridColor = palette().color(QPalette::Text);
    gridColor.setAlpha(40);
    painter.setPen(QPen(gridColor, 1));
    // Three faint lines divide the height into quarters.
    for (int i = 1; i < 4; ++i) {
        const double y = area.top() + area.height() * i / 4;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawRect(area);

    // The highest sample sets the vertical scale and the caption at the top.
    const int64_t highest =
        m_samples.empty() ? 0 : *std::max_element(m_samples.begin(), m_samples.end());
    QColor textColor = palette().color(QPalette::Text);
    textColor.setAlpha(170);
    painter.setPen(textColor);
    const int margin = 4;
    painter.drawText(rect().adjusted(margin, margin / 2, -margin, 0),
                     Qt::AlignLeft | Qt::AlignTop,
                     highest > 0 ? QStringLiteral("%1 at most").arg(ToQString(HumanSpeed(highest)))
                                 : QStringLiteral("No speed yet"));
    painter.drawText(rect().adjusted(margin, 0, -margin, -margin / 2),
                     Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("last %1 min").arg((m_capacity + 59) / 60));
    // A line needs at least two points and a peak above zero.
    if (highest <= 0 || m_samples.size() < 2)
        return;
    // 15% headroom keeps the peak below the top edge: a peak of 100 sits at 100/115, about 87% of
    // the height.
    const double top = highest * 1.15;
    // The newest sample is on the right edge and older ones step left, one slot each; with a
    // capacity of 60, 10 samples and a width of 590, the step is 10 and the line starts 90 pixels
    // left of the right edge.
    const double step = area.width() / static_cast<double>(m_capacity - 1);
    const double startX = area.right() - step * static_cast<double>(m_samples.size() - 1);
    QPainterPath line;
    for (size_t i = 0; i < m_samples.size(); ++i) {
        const QPointF point(startX + step * static_cast<double>(i),
                            area.bottom() - area.height() * m_samples[i] / top);
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    // The shaded area is the line closed along the bottom, from the right edge back to where the
    // line starts.
    QPainterPath fill = line;
    fill.lineTo(area.right(), area.bottom());
    fill.lineTo(startX, area.bottom());
    fill.closeSubpath();
    // Line and shading take the palette's highlight colour, so they follow the theme.
    QColor accent = palette().color(QPalette::Highlight);
    QColor shade = accent;
    shade.setAlpha(60);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawPath(fill);
    painter.setPen(QPen(accent, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
}

// ---------------------------------------------------------------------------------------------

CDetailsPane::CDetailsPane(QWidget* parent) : QWidget(parent) {
    // The content scrolls inside the pane: on a small screen (640x400, or 1280x800 at twice
    // the scale) the pane gives way instead of making the window larger than the screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    // The content follows the scroll area's width and scrolls only vertically once the pane is
    // shorter than it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* columns = new QHBoxLayout(content);

    auto* left = new QVBoxLayout();
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setVerticalSpacing(2);
    for (const TField& field : kFields) {
        // Values are plain, selectable text; with the horizontal size ignored, a long URL is cut
        // off instead of widening the pane, and keeps at least 120 pixels.
        auto* value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(field.name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setTextFormat(Qt::PlainText);
        value->setMinimumWidth(120);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* caption = new QLabel(QString::fromLatin1(field.caption), this);
        form->addRow(caption, value);
        m_fields[field.name] = value;
        m_captions[field.name] = caption;
    }
    left->addLayout(form);
    auto* buttons = new QHBoxLayout();
    m_open = new QPushButton(QStringLiteral("&Open"), this);
    m_openFolder = new QPushButton(QStringLiteral("Open Fol&der"), this);
    m_copyUrl = new QPushButton(QStringLiteral("Copy &URL"), this);
    for (QPushButton* button : {m_open, m_openFolder, m_copyUrl}) {
        // Not auto-default, so Enter pressed elsewhere in the window does not press these buttons.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    left->addLayout(buttons);
    left->addStretch(1);
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout();
    auto* mapBox = new QGroupBox(QStringLiteral("Download map"), this);
    auto* mapLayout = new QVBoxLayout(mapBox);
    m_map = new CProgressMapWidget(mapBox);
    mapLayout->addWidget(m_map);
    // Two rows of two: one row of four made the pane wider than a small screen.
    auto* legend = new QGridLayout();
    legend->setHorizontalSpacing(12);
    legend->setVerticalSpacing(2);
    // Swatches come from CellColor, so the legend always matches the map; Fetching shows its
    // one-connection shade.
    legend->addWidget(LegendEntry(m_map->CellColor({TMapCellKind::Done, 0}),
                                  QStringLiteral("Done"), mapBox), 0, 0, Qt::AlignLeft);
    legend->addWidget(LegendEntry(m_map->CellColor({TMapCellKind::Partial, 0}),
                                  QStringLiteral("Partly done"), mapBox), 0, 1, Qt::AlignLeft);
    // The long Fetching entry spans the whole second row; Done, Partly done and Not yet share the
    // first.
    legend->addWidget(LegendEntry(m_map->CellColor({TMapCellKind::Fetching, 1}),
                                  QStringLiteral("Being fetched (darker: more connections)"),
                                  mapBox), 1, 0, 1, 3, Qt::AlignLeft);
    legend->addWidget(LegendEntry(m_map->CellColor({TMapCellKind::Missing, 0}),
                                  QStringLiteral("Not yet"), mapBox), 0, 2, Qt::AlignLeft);
    // The stretch in the fourth column keeps the entries packed to the left.
    legend->setColumnStretch(3, 1);
    mapLayout->addLayout(legend);
    right->addWidget(mapBox);
    auto* graphBox = new QGroupBox(QStringLiteral("Speed"), this);
    auto* graphLayout = new QVBoxLayout(graphBox);
    m_graph = new CSpeedGraphWidget(graphBox);
    graphLayout->addWidget(m_graph);
    // The graph box takes the height left over under the map.
    right->addWidget(graphBox, 1);
    columns->addLayout(right, 1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    connect(m_open, &QPushButton::clicked, this, &CDetailsPane::openClicked);
    connect(m_openFolder, &QPushButton::clicked, this, &CDetailsPane::openFolderClicked);
    connect(m_copyUrl, &QPushButton::clicked, this, &CDetailsPane::copyUrlClicked);
    // The pane starts blank, with its buttons disabled.
    ShowNothing();
}

QSize CDetailsPane::sizeHint() const {
    // At most two fifths of the screen's height at first, so the list keeps most of a small
    // screen; the content scrolls, and the user may drag the pane taller.
    QSize hint = QWidget::sizeHint();
    // screen() can be null while the widget is not on a screen; the plain hint is kept then.
    if (const QScreen* shown = screen())
        hint.setHeight(std::min(hint.height(), shown->availableGeometry().height() * 2 / 5));
    return hint;
}

void CDetailsPane::SetField(const char* name, const std::u16string& text) {
    // at() throws for a name missing from kFields.
    QLabel* label = m_fields.at(name);
    const QString value = ToQString(text);
    // An unchanged text is not set again; only values longer than 40 characters get a tooltip with
    // the full text.
    if (label->text() != value) {
        label->setText(value);
        label->setToolTip(value.size() > 40 ? value : QString());
    }
}

void CDetailsPane::ShowDetails(const TTaskDetails& details, const std::vector<uint8_t>& cells,
                               const std::deque<int64_t>& speeds, size_t speedCapacity) {
    SetField("url", details.url);
    SetField("referer", details.referer);
    SetField("saveFolder", details.saveFolder);
    SetField("fileName", details.fileName);
    SetField("size", details.size);
    SetField("downloaded", details.downloaded);
    SetField("speed", details.speed);
    SetField("state", details.state);
    SetField("error", details.error);
    SetField("serverReply", details.serverReply);
    SetField("connections", details.connections);
    // Lines that say nothing for this task are hidden rather than left blank.
    for (const char* name : {"referer", "error", "serverReply", "speed"}) {
        const bool shown = !m_fields.at(name)->text().isEmpty();
        m_fields.at(name)->setVisible(shown);
        m_captions.at(name)->setVisible(shown);
    }
    m_map->SetCells(cells);
    m_graph->SetSamples(speeds, speedCapacity);
    // The buttons are re-enabled only on the first details after ShowNothing;
    // CDetailsDock::ShowTask then sets Open from the task's state after this call.
    if (m_empty) {
        m_empty = false;
        for (QPushButton* button : {m_open, m_openFolder, m_copyUrl})
            button->setEnabled(true);
    }
}

void CDetailsPane::ShowNothing() {
    for (const TField& field : kFields)
        SetField(field.name, {});
    m_map->SetCells({});
    // The empty graph still gets the default capacity, so its caption names a window length.
    m_graph->SetSamples({}, CSpeedHistory::kDefaultCapacity);
    m_empty = true;
    for (QPushButton* button : {m_open, m_openFolder, m_copyUrl})
        button->setEnabled(false);
}

QString CDetailsPane::FieldText(const char* name) const {
    // find rather than at, so an unknown name gives an empty string instead of throwing.
    auto found = m_fields.find(name);
    return found != m_fields.end() ? found->second->text() : QString();
}

}  // namespace orv
