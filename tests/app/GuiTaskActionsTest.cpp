// The Tasks menu and the list's keyboard and context actions over a recording engine
// (offscreen): the menu's items and shortcuts, copying and pasting URLs, and a failed open
// that says why.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <memory>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "gui/CreateTaskDlg.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "logic/TaskActions.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Fixture for each test: a fresh temporary data folder, a fake engine, and a main window built
// over both, remade for every test so no task or selection carries over.
class TaskActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data and Config folders are made before the window is built over that folder.
        CAppSession::PrepareFolders(folder.Path());
        // Every task the fake engine reports is named file.bin, which is the name the failed-open
        // test expects after the save folder.
        engine.fileName = u"file.bin";
        frame = std::make_unique<CMainFrame>(engine, folder.Path());
    }
    void AddTasks(int count, const fs::path& saveTo) {
        for (int i = 0; i < count; ++i) {
            TCreateTaskForm form = NewCreateTaskForm(saveTo.u16string());
            form.strUrl = u"http://127.0.0.1/" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            frame->CreateTaskFromDialog(form);
        }
    }
    // Runs `answer` on the modal window the next command opens; counts the windows.
    void WhenModal(std::function<void(QWidget*)> answer) {
        // A zero-delay single shot runs only once the event loop turns, which is inside the modal
        // loop the next trigger starts. If no modal window is active by then, answer is not run
        // and modals stays as it was, which is how a test sees that no window opened.
        QTimer::singleShot(0, [this, answer] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++modals;
                answer(modal);
            }
        });
    }

    test::CTempFolder folder;
    test::CFakeEngine engine;
    std::unique_ptr<CMainFrame> frame;
    int modals = 0;
};

TEST_F(TaskActionsTest, TasksMenuIsAlsoTheContextMenu) {
    QStringList items;
    // Separators are written as "-", and item texts keep their & mnemonic markers, so the
    // comparison checks the accelerators too.
    for (QAction* action : frame->TasksMenu()->actions())
        items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({"Start", "Start &Now", "Stop", "Delete", "-", "&Open",
                                  "Open &Folder", "&Copy URL", "-", "Move to &Top", "Move &Up",
                                  "Move &Down", "Move to &Bottom", "-", "Select &All"}));
    // With a custom policy the view only signals a request, and the frame shows the Tasks menu
    // itself rather than Qt building a separate one.
    EXPECT_EQ(frame->TasksView()->contextMenuPolicy(), Qt::CustomContextMenu);
    const std::pair<int, QKeySequence> keys[] = {
        {ID_TASK_CREATE, QKeySequence::New},
        {ID_TASK_DELETE, QKeySequence::Delete},
        {ID_TASK_START, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ID_TASK_STOP, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {ID_TASK_MOVE_UP, QKeySequence(Qt::CTRL | Qt::Key_Up)},
        {ID_TASK_MOVE_DOWN, QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {ID_APP_EXIT, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {ID_TASK_SELECT_ALL, QKeySequence::SelectAll},
        {ID_TASK_OPEN, QKeySequence(Qt::Key_Return)},
        {ID_TASK_OPEN_FOLDER, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {ID_TASK_PASTE_URL, QKeySequence::Paste},
    };
    // Streaming the id into the failure message makes a mismatch name the action that has the
    // wrong shortcut.
    for (const auto& [id, key] : keys)
        EXPECT_EQ(frame->Action(id)->shortcut(), key) << id;
    EXPECT_EQ(frame->Action(ID_TASK_PASTE_URL)->shortcutContext(),
              Qt::WidgetWithChildrenShortcut);  // Ctrl+V on the list only
    // Every toolbar item except separators must carry a tooltip.
    for (QAction* action : frame->ToolBar()->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->toolTip().isEmpty()) << action->text().toStdString();
        }
    }
}

TEST_F(TaskActionsTest, EnablingFollowsTheSelection) {
    AddTasks(1, folder.Path());
    // One task exists but nothing is selected, so every action that works on the selection is off.
    for (int id : {ID_TASK_OPEN, ID_TASK_OPEN_FOLDER, ID_TASK_COPY_URL, ID_TASK_MOVE_UP})
        EXPECT_FALSE(frame->Action(id)->isEnabled()) << id;
    EXPECT_TRUE(frame->Action(ID_TASK_SELECT_ALL)->isEnabled());
    // Select All selects the only task, which turns the same actions on; Move Up follows the
    // selection here, not whether the task is already at the top.
    frame->Action(ID_TASK_SELECT_ALL)->trigger();
    for (int id : {ID_TASK_OPEN, ID_TASK_OPEN_FOLDER, ID_TASK_COPY_URL, ID_TASK_MOVE_UP})
        EXPECT_TRUE(frame->Action(id)->isEnabled()) << id;
}

TEST_F(TaskActionsTest, MovingIsOffWhileTheListIsSorted) {
    AddTasks(2, folder.Path());
    frame->Action(ID_TASK_SELECT_ALL)->trigger();
    CTasksView* view = frame->TasksView();
    const TSortDirection directions[] = {TSortDirection::Ascending, TSortDirection::Descending,
                                         TSortDirection::None};
    for (TSortDirection direction : directions) {
        // The sort is set on the view and RefreshRows then brings the actions up to date. The loop
        // ends on None, so it also checks that moving comes back on.
        view->SetSort(kColumnSize, direction);
        frame->RefreshRows();
        const bool unsorted = direction == TSortDirection::None;
        EXPECT_EQ(frame->Action(ID_TASK_MOVE_UP)->isEnabled(), unsorted);
        EXPECT_EQ(frame->Action(ID_TASK_MOVE_DOWN)->isEnabled(), unsorted);
        // Delete stays on under every sort direction.
        EXPECT_TRUE(frame->Action(ID_TASK_DELETE)->isEnabled());
    }
}

TEST_F(TaskActionsTest, CopyUrlCopiesTheSelectedTasksUrls) {
    AddTasks(2, folder.Path());
    frame->Action(ID_TASK_SELECT_ALL)->trigger();
    frame->Action(ID_TASK_COPY_URL)->trigger();
    // Rows are newest first, so with both selected the URLs come out b then a, joined by a newline
    // with no newline at the end.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1/b\nhttp://127.0.0.1/a");
}

TEST_F(TaskActionsTest, PastingAUrlOpensTheCreateDialogWithIt) {
    // The clipboard text has a leading space and a trailing newline that must be trimmed before
    // the URL reaches the dialog, as the expected value shows.
    QGuiApplication::clipboard()->setText(" http://h/x.iso\n");
    std::u16string shown;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CCreateTaskDlg*>(modal);
        // An ASSERT inside the lambda only returns from the lambda, but the failure is still
        // recorded for the test.
        ASSERT_NE(dialog, nullptr);
        shown = dialog->Form().strUrl;
        // Rejecting the dialog cancels the creation, so the task list stays empty.
        dialog->reject();
    });
    frame->Action(ID_TASK_PASTE_URL)->trigger();
    EXPECT_EQ(shown, u"http://h/x.iso");
    EXPECT_TRUE(frame->Session().Manager().Tasks().empty());  // cancelled

    QGuiApplication::clipboard()->setText("not a url");
    // This answer only fires if a dialog opens; it would then reject it and count it.
    WhenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    frame->Action(ID_TASK_PASTE_URL)->trigger();
    // With no modal loop started, the pending single shot runs here instead, so modals is final
    // before it is checked.
    QApplication::processEvents();
    EXPECT_EQ(modals, 1);  // no dialog for text that is not a URL
}

TEST_F(TaskActionsTest, AFailedOpenSaysWhy) {
    const fs::path out = folder / "out";
    AddTasks(1, out);
    // The save folder is removed after the task exists, so opening it or its file must fail.
    fs::remove_all(out);  // moved away by the user
    frame->Action(ID_TASK_SELECT_ALL)->trigger();
    struct TCase {
        int id;
        // The raw engine state the fake engine reports for the task while the action runs.
        int32_t state;
        QString expected;
    };
    // The save folder as text. The expected messages add a slash and, for the file case, the
    // engine's file name.
    const QString where = QString::fromStdString(out.string());
    const TCase cases[] = {
        {ID_TASK_OPEN_FOLDER, 5, "The folder " + where + "/ does not exist"},
        {ID_TASK_OPEN, 5, "The folder " + where + "/ does not exist"},
        {ID_TASK_OPEN, 3, "The file " + where + "/file.bin does not exist"},
        {ID_TASK_OPEN_FOLDER, 3, "The folder " + where + "/ does not exist"},
    };
    for (const TCase& test : cases) {
        engine.state = test.state;
        QString text;
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            box->accept();
        });
        frame->Action(test.id)->trigger();
        // Only the start of the message is compared, so it may go on with more text after the
        // reason.
        EXPECT_TRUE(text.startsWith(test.expected)) << text.toStdString();
    }
}

// Arrow keys go on from the task the user last moved to, even after a task was added at the
// front; with Shift they extend from it. Rows (newest first): d c b a.
TEST_F(TaskActionsTest, ArrowKeysGoOnFromTheCurrentTaskAfterAnAddAtTheFront) {
    struct TCase {
        const char* what;
        Qt::KeyboardModifiers modifiers;
        std::vector<char> selected;  // the URLs' last letters
    };
    const TCase cases[] = {
        {"Down", Qt::NoModifier, {'a'}},
        {"Shift+Down", Qt::ShiftModifier, {'b', 'a'}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts over with a new window and no saved tasks file, so the three tasks
        // added below are the only rows.
        frame.reset();
        fs::remove(folder / "OrvanthTasks.dat");
        frame = std::make_unique<CMainFrame>(engine, folder.Path());
        // The window is shown so the view can take focus and handle the key event as it would for
        // a user.
        frame->show();
        AddTasks(3, folder.Path());  // c b a
        CTasksView* view = frame->TasksView();
        view->setFocus();
        // Making b current also selects it, as the next assertion checks.
        view->setCurrentItem(view->topLevelItem(1));  // b, as a click would
        ASSERT_EQ(UrlsOfTasks(view->GetSelectedTasks()), u"http://127.0.0.1/b");
        TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
        form.strUrl = u"http://127.0.0.1/d";
        // d is added at row 0, pushing b down to row 2, and the selection must stay on b.
        frame->CreateTaskFromDialog(form);  // d c b a
        ASSERT_EQ(UrlsOfTasks(view->GetSelectedTasks()), u"http://127.0.0.1/b");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, test.modifiers);
        // sendEvent delivers the key press to the view directly and synchronously.
        QApplication::sendEvent(view, &press);
        std::u16string expected;
        for (char letter : test.selected)
            expected += (expected.empty() ? u"" : u"\n") + std::u16string(u"http://127.0.0.1/") +
                        static_cast<char16_t>(letter);
        EXPECT_EQ(UrlsOfTasks(view->GetSelectedTasks()), expected);
    }
}

}  // namespace
}  // namespace orv
