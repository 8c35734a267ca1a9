// The look (offscreen): when the dark look is wanted, icons drawn for the screen's pixel
// ratio, and the parts the program paints itself (progress bars, the download map, the speed
// graph) taking their colours from the palette, so that the dark look stays readable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStyleFactory>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <memory>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "gui/AppIcons.h"
#include "gui/AppLook.h"
#include "gui/CreateTaskDlg.h"
#include "gui/DetailsPane.h"
#include "gui/MainFrame.h"
#include "gui/OptionsSheet.h"
#include "gui/TasksView.h"
#include "logic/AppSettings.h"
#include "logic/CreateTaskForm.h"
#include "logic/RowTexts.h"
#include "model/ArchiveFile.h"
#include "orvanth.h"

namespace orv {
namespace {

// Each case pairs the program's own switch with a GTK theme name. The expected results cover
// spaces around the switch (" 1 " still counts), the switch overriding the theme in both
// directions, a theme that merely contains "Dark" ("Darkish") staying light, and an unknown switch
// value ("yes") falling back to the theme.
TEST(LookTest, DarkLookIsWantedWhenTheEnvironmentAsksForIt) {
    // Both strings are passed through as given, so a case with an empty string calls WantsDarkLook
    // with an empty QString.
    struct TCase {
        const char* orvanthDark;
        const char* gtkTheme;
        bool dark;
    } cases[] = {
        {"", "", false},
        {"1", "", true},
        {" 1 ", "", true},
        {"0", "", false},
        {"", "Adwaita:dark", true},
        {"", "Arc-Dark", true},
        {"", "Adwaita", false},
        {"", "Darkish", false},
        {"0", "Adwaita:dark", false},  // our own switch wins
        {"1", "Adwaita", true},
        {"yes", "", false},            // only "1" and "0" mean something
    };
    // The streamed pair of inputs names the failing case, since EXPECT_EQ alone would only print
    // the two booleans.
    for (const TCase& c : cases)
        EXPECT_EQ(WantsDarkLook(QString::fromLatin1(c.orvanthDark),
                                QString::fromLatin1(c.gtkTheme)),
                  c.dark)
            << c.orvanthDark << " / " << c.gtkTheme;
}

// Qt's lightness runs from 0 to 255. Each pair is a foreground role and the background role it is
// drawn on, and the text must be more than 100 steps lighter. For example, text at 230 on a window
// at 50 passes with a gap of 180.
TEST(LookTest, DarkPaletteKeepsTextReadable) {
    const QPalette palette = DarkPalette();
    struct TPair {
        QPalette::ColorRole text, background;
    } pairs[] = {{QPalette::WindowText, QPalette::Window},
                 {QPalette::Text, QPalette::Base},
                 {QPalette::ButtonText, QPalette::Button},
                 {QPalette::HighlightedText, QPalette::Highlight},
                 {QPalette::ToolTipText, QPalette::ToolTipBase}};
    for (const TPair& pair : pairs) {
        const int text = palette.color(pair.text).lightness();
        const int background = palette.color(pair.background).lightness();
        // Streaming the role prints its enum value, which identifies the failing pair.
        EXPECT_GT(text - background, 100) << pair.text;
    }
    // Base must also be dark in absolute terms, below 60 of 255, and not just darker than the text
    // drawn on it.
    EXPECT_LT(palette.color(QPalette::Base).lightness(), 60);
    // Disabled texts are set apart from enabled ones but still show.
    const int disabled = palette.color(QPalette::Disabled, QPalette::Text).lightness();
    // Disabled text must be at least 60 below enabled text and more than 40 above Base. With Text
    // at 220 and Base at 40, it must lie strictly between 80 and 160.
    EXPECT_LT(disabled, palette.color(QPalette::Text).lightness() - 60);
    EXPECT_GT(disabled, palette.color(QPalette::Base).lightness() + 40);
}

// The share of pixels that are not transparent.
double CoveredShare(const QImage& image) {
    // Any alpha above zero counts, so faint antialiased edges count as covered. For example, 150
    // covered pixels out of the 576 in a 24×24 image give a share of about 0.26.
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return static_cast<double>(covered) / (image.width() * image.height());
}

// Each painted icon must list a 48×48 size. Asked for 24×24 at ratio 2, it must return 48×48
// device pixels tagged with ratio 2, so it stays sharp on a high-density screen.
TEST(LookTest, PaintedIconsAreDrawnAtTheDevicePixelRatio) {
    const TAppIcon icons[] = {TAppIcon::Application, TAppIcon::NewTask, TAppIcon::Start,
                              TAppIcon::Stop,        TAppIcon::Delete,  TAppIcon::Options,
                              TAppIcon::Question};
    for (TAppIcon which : icons) {
        SCOPED_TRACE(static_cast<int>(which));
        const QIcon icon = PaintedAppIcon(which);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
        // The QIcon::pixmap overload with a ratio returns a pixmap of size times ratio in device
        // pixels, which the two size checks below rely on.
        const QPixmap single = icon.pixmap(QSize(24, 24), 1.0);
        const QPixmap twice = icon.pixmap(QSize(24, 24), 2.0);
        EXPECT_EQ(single.size(), QSize(24, 24));
        EXPECT_EQ(twice.size(), QSize(48, 48));
        EXPECT_DOUBLE_EQ(twice.devicePixelRatio(), 2.0);
        // The same drawing on four times the pixels, not a small one in a corner.
        const double singleShare = CoveredShare(single.toImage());
        const double twiceShare = CoveredShare(twice.toImage());
        // Requiring more than 10% coverage keeps a blank icon from passing, because two near-zero
        // shares would otherwise compare equal.
        EXPECT_GT(singleShare, 0.1);
        EXPECT_NEAR(twiceShare, singleShare, 0.12);
        // Both the normal and the disabled mode must yield a real pixmap at ratio 2.
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
            EXPECT_FALSE(icon.pixmap(QSize(32, 32), 2.0, mode).isNull());
    }
}

// A widget painted with the light or the dark palette.
QImage Painted(QWidget& widget, const QPalette& palette, QSize size) {
    // The palette is set before the grab, and grab() renders the widget even though it is never
    // shown.
    widget.setPalette(palette);
    widget.resize(size);
    return widget.grab().toImage();
}

// Between 90 and 170 neither test holds. The paired checks in the tests therefore demand a clear
// side: a mid grey at 128 fails both the dark and the light expectation.
bool IsDark(QRgb pixel) { return QColor(pixel).lightness() < 90; }
bool IsLight(QRgb pixel) { return QColor(pixel).lightness() > 170; }

// The light reference is Fusion's standard palette rather than the application's current one, so
// the light case does not depend on the platform style.
class LookPaletteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QStyleFactory::create returns a new style owned by the caller, which the unique_ptr
        // releases after each test.
        fusion.reset(QStyleFactory::create(QStringLiteral("Fusion")));
        light = fusion->standardPalette();
    }
    std::unique_ptr<QStyle> fusion;
    QPalette light;
    // The dark palette is built in the member initialiser, before SetUp runs.
    const QPalette dark = DarkPalette();
};

TEST_F(LookPaletteTest, MapAndGraphBackgroundsFollowThePalette) {
    CProgressMapWidget map;
    // Every cell is zero, so the first cell sampled below is a missing one.
    map.SetCells(std::vector<uint8_t>(CProgressMapWidget::kCells, 0));  // nothing done yet
    CSpeedGraphWidget graph;
    graph.SetSamples({0, 100, 4000, 2000, 3000}, 60);
    const QSize size(400, 100);
    for (bool isDark : {false, true}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        const QPalette& palette = isDark ? dark : light;
        const QImage mapImage = Painted(map, palette, size);
        const QImage graphImage = Painted(graph, palette, size);
        // Inside the first cell (missing); the graph's empty top right (the line is scaled
        // below 87% of the height, the labels sit on the left).
        const QRgb cell = mapImage.pixel(4, 10);
        // With the 400×100 size, this samples the graph at (300, 6).
        const QRgb field = graphImage.pixel(graphImage.width() * 3 / 4, 6);
        // Each sampled pixel must fall clearly on the side that matches the palette in use, not in
        // the mid-grey band.
        EXPECT_EQ(IsDark(cell), isDark);
        EXPECT_EQ(IsLight(cell), !isDark);
        EXPECT_EQ(IsDark(field), isDark);
        EXPECT_EQ(IsLight(field), !isDark);
        // A missing cell is set off the field it sits on.
        EXPECT_NE(QColor(cell), palette.color(QPalette::Base));
    }
}

// One running task at 100 of 1000 bytes leaves most of the Downloaded cell as an unfilled track.
// Its colour must follow the palette just like the widgets above.
TEST_F(LookPaletteTest, ProgressBarInTheListFollowsThePalette) {
    test::CTempFolder folder;
    // The folders are prepared before the frame is built on the same path.
    CAppSession::PrepareFolders(folder.Path());
    test::CFakeEngine engine;
    engine.fileName = u"file.bin";
    engine.state = DL_STATE_RUNNING;
    engine.fileSize = 1000;
    engine.downloadedSize = 100;  // the right part of the cell is the empty track
    CMainFrame frame(engine, folder.Path());
    TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
    form.strUrl = u"http://127.0.0.1/a";
    // After the refresh, the row must carry the engine's progress before its bar is looked at.
    frame.CreateTaskFromDialog(form);
    frame.RefreshRows();
    CTasksView& view = *frame.TasksView();
    ASSERT_EQ(view.RowProgress(0), 100);
    // With no row selected, the cell is painted without the selection's highlight colours.
    view.clearSelection();
    view.resize(900, 200);
    for (bool isDark : {false, true}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        view.setPalette(isDark ? dark : light);
        // The row's rectangle is cut to the Downloaded column's horizontal span in viewport
        // coordinates. The large height only keeps the row's own height in the intersection.
        const QRect cell = view.visualItemRect(view.topLevelItem(0))
                               .intersected(QRect(view.header()->sectionViewportPosition(
                                                      kColumnDownloaded),
                                                  0,
                                                  view.header()->sectionSize(kColumnDownloaded),
                                                  10000));
        ASSERT_FALSE(cell.isEmpty());
        const QImage image = view.viewport()->grab().toImage();
        // Six pixels inside the cell's right edge at mid-height lies in the empty part of a bar
        // filled to about a tenth.
        const QRgb track = image.pixel(cell.right() - 6, cell.center().y());
        EXPECT_EQ(IsDark(track), isDark);
        EXPECT_EQ(IsLight(track), !isDark);
    }
    // The frame is closed explicitly while the engine and folder it was built on are still alive.
    frame.close();
}

// WCAG contrast ratio of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            // Channel values at or below 0.03928 are on the linear part of the sRGB curve; those
            // above follow the 2.4 power.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the maximum over the minimum makes the ratio symmetric, so the argument order does
    // not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The application palette is switched before each dialog is built so that the dialog picks it up.
// The palette from before the test is put back at the end.
TEST_F(LookPaletteTest, MessagesOfWhatIsWrongAreReadableInBothLooks) {
    const QPalette before = QApplication::palette();
    for (const QPalette& palette : {light, dark}) {
        QApplication::setPalette(palette);
        CCreateTaskDlg dialog(NewCreateTaskForm(u"/d"));
        COptionsSheet sheet(TOption{}, TAppSettings{});
        // Both warning labels are found by object name, one in each dialog.
        for (QLabel* label : {dialog.findChild<QLabel*>(QStringLiteral("urlProblem")),
                              sheet.findChild<QLabel*>(QStringLiteral("tlsWarning"))}) {
            ASSERT_NE(label, nullptr);
            const QColor text = label->palette().color(QPalette::WindowText);
            const QColor window = label->palette().color(QPalette::Window);
            // 4.5 is the minimum ratio demanded for these labels in both the light and the dark
            // look.
            EXPECT_GE(Contrast(text, window), 4.5)
                << label->objectName().toStdString() << " " << text.name().toStdString()
                << " on " << window.name().toStdString();
            EXPECT_GT(text.red(), text.green() + 60);  // still a red
        }
    }
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace orv
