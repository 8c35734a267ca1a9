#pragma once
// A main window over the recording engine in a scratch data folder, for the widget tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "logic/CreateTaskForm.h"
#include "model/UrlTask.h"

namespace orv::test {

// Runs `answer` on the modal window that the next command opens.
inline void WhenModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        answer(modal);
    });
}

class CFrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CAppSession::PrepareFolders(folder.Path());
        engine.fileName = u"file.bin";
        Open();
    }
    void Open() { frame = std::make_unique<CMainFrame>(engine, folder.Path()); }
    // A new window on the same data folder, as after a restart of the program.
    void Restart() {
        frame->close();
        frame.reset();
        Open();
    }
    CTasksView& View() { return *frame->TasksView(); }
    // The last letters of the URLs of the rows, top to bottom.
    std::string Rows() {
        std::string letters;
        for (int row = 0; row < View().RowCount(); ++row)
            letters += static_cast<char>(
                static_cast<CUrlTask*>(View().TaskAt(row))->CreateParameter().strUrl.back());
        return letters;
    }
    // Tasks for the URLs .../a, .../b, ...; each new one becomes the first row and gets the
    // engine task T<n> (n counting from 1).
    void AddTasks(int count) {
        for (int i = 0; i < count; ++i) {
            TCreateTaskForm form = NewCreateTaskForm(folder.Path().u16string());
            form.strUrl =
                u"http://127.0.0.1/" + std::u16string(1, static_cast<char16_t>(u'a' + added++));
            frame->CreateTaskFromDialog(form);
        }
    }

    CTempFolder folder;
    CFakeEngine engine;
    std::unique_ptr<CMainFrame> frame;
    int added = 0;
};

}  // namespace orv::test
