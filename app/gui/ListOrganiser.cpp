/*
 * Builds the filter bar: one checkable tool button per TTaskFilter value in enum order, a search
 * box, and three actions (readable texts, folder column, find) that the main window places in its
 * menus. On each refresh the window calls Shown, which filters the ordered tasks and puts the
 * counts into the button labels. A change of filter, search or readable texts emits changed so the
 * window refreshes its rows. The readable and folder-column toggles also emit optionsChanged so
 * the window stores them through Save.
 */
#include "ListOrganiser.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "QtText.h"
#include "TasksView.h"
#include "logic/TaskDetails.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

constexpr const char* kKeyFolderColumn = "view.folderColumn";

// Indexed by the filter's numeric value, so the entries must follow TTaskFilter's order.
const char* const kButtonNames[kTaskFilterCount] = {"filterAll",       "filterDownloading",
                                                    "filterQueued",    "filterCompleted",
                                                    "filterFailed",    "filterStopped"};

}  // namespace

CListOrganiser::CListOrganiser(CTasksView& view, QWidget* parent)
    : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("listOrganiser"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    for (int i = 0; i < kTaskFilterCount; ++i) {
        const auto filter = static_cast<TTaskFilter>(i);
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kButtonNames[i]));
        button->setCheckable(true);
        button->setAutoRaise(true);
        // Labels start with a count of 0 until the first Shown call fills in the real counts.
        button->setText(ToQString(TaskFilterLabel(filter, 0)));
        button->setToolTip(QStringLiteral("Show only these downloads"));
        // Clicking a checkable button toggles it, so clicking the current filter would uncheck it;
        // SetFilter restores the check.
        connect(button, &QToolButton::clicked, this, [this, filter] { SetFilter(filter); });
        m_buttons[static_cast<size_t>(i)] = button;
        row->addWidget(button);
    }
    // All starts checked to match m_filter's initial value.
    m_buttons[0]->setChecked(true);
    m_buttons[0]->setToolTip(QStringLiteral("Show every download"));
    row->addStretch(1);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search name or URL"));
    m_search->setClearButtonEnabled(true);
    // The box stays between 14 and 40 average characters wide; its stretch factor lets it grow
    // within that range.
    m_search->setMinimumWidth(m_search->fontMetrics().averageCharWidth() * 14);
    m_search->setMaximumWidth(m_search->fontMetrics().averageCharWidth() * 40);
    // Every keystroke emits changed, so the list is filtered again as the user types.
    connect(m_search, &QLineEdit::textChanged, this, &CListOrganiser::changed);
    row->addWidget(m_search, 1);

    m_readable = new QAction(QStringLiteral("&Readable Sizes and States"), this);
    m_readable->setObjectName(QStringLiteral("readableAction"));
    m_readable->setCheckable(true);
    m_readable->setStatusTip(
        QStringLiteral("Show sizes, speeds and states as \"1.0 MiB\", \"1.1 MiB/s\", \"Failed: ...\""));
    // Readable texts change both the row texts and a stored option, so both signals fire.
    connect(m_readable, &QAction::toggled, this, [this] {
        emit optionsChanged();
        emit changed();
    });
    m_folderColumn = new QAction(QStringLiteral("&Folder Column"), this);
    m_folderColumn->setObjectName(QStringLiteral("folderColumnAction"));
    m_folderColumn->setCheckable(true);
    m_folderColumn->setStatusTip(QStringLiteral("Show the folder each download is saved to"));
    // The folder column changes neither which rows are shown nor their texts, so only the view and
    // the stored option are updated.
    connect(m_folderColumn, &QAction::toggled, this, [this](bool on) {
        m_view.SetFolderColumnShown(on);
        emit optionsChanged();
    });
    m_find = new QAction(QStringLiteral("&Search"), this);
    m_find->setObjectName(QStringLiteral("findAction"));
    m_find->setShortcut(QKeySequence::Find);
    m_find->setStatusTip(QStringLiteral("Filter the list by name or URL"));
    // Selecting the existing text lets new typing replace the previous search.
    connect(m_find, &QAction::triggered, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
}

QToolButton* CListOrganiser::FilterButton(TTaskFilter filter) const {
    // Indexes the array directly by the enum's value.
    return m_buttons[static_cast<size_t>(filter)];
}

void CListOrganiser::SetFilter(TTaskFilter filter) {
    // The checks are reset before the equality test, so clicking the already selected button,
    // which unchecked it, checks it again even though nothing else changes.
    for (int i = 0; i < kTaskFilterCount; ++i)
        m_buttons[static_cast<size_t>(i)]->setChecked(static_cast<TTaskFilter>(i) == filter);
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit changed();
}

QString CListOrganiser::Search() const { return m_search->text(); }

void CListOrganiser::SetSearch(const QString& text) { m_search->setText(text); }

bool CListOrganiser::Readable() const { return m_readable->isChecked(); }

std::list<CTask*> CListOrganiser::Shown(const std::list<CTask*>& ordered,
                                        const TQueuedTest& isQueued) {
    TFilterCounts counts{};
    std::list<CTask*> shown =
        FilterTasks(ordered, m_filter, FromQString(m_search->text()), isQueued, &counts);
    for (int i = 0; i < kTaskFilterCount; ++i) {
        const QString label =
            ToQString(TaskFilterLabel(static_cast<TTaskFilter>(i), counts[static_cast<size_t>(i)]));
        QToolButton* button = m_buttons[static_cast<size_t>(i)];
        // The text is set only when it changed, which avoids relaying out the bar on every
        // one-second refresh.
        if (button->text() != label)
            button->setText(label);
    }
    return shown;
}

void CListOrganiser::AdjustRow(CTask& task, TRowContent& content, bool queued,
                               const TErrorTextSource& errorText) const {
    // With the option off, the row keeps the texts it was given.
    if (!Readable())
        return;
    TFailureFacts failure;
    // The error text and the HTTP status line are looked up only for failed rows, and the status
    // line only for URL tasks.
    if (content.state == DL_STATE_FAILED) {
        if (errorText)
            failure.errorText = errorText(content.errorCode);
        if (auto* urlTask = dynamic_cast<CUrlTask*>(&task))
            failure.statusLine = StatusLineText(urlTask->GetHttpStatus(), urlTask->GetHttpReason());
    }
    MakeRowTextsReadable(content, queued, failure);
}

void CListOrganiser::Load(const CSettingsFile& settings) {
    m_readable->setChecked(settings.GetBool(kKeyReadableTexts, false));
    m_folderColumn->setChecked(settings.GetBool(kKeyFolderColumn, false));
    // setChecked emits toggled only when the state actually changes, so the view is told directly
    // for the case where the value loaded equals the initial one.
    m_view.SetFolderColumnShown(m_folderColumn->isChecked());
}

void CListOrganiser::Save(CSettingsFile& settings) const {
    settings.SetBool(kKeyReadableTexts, m_readable->isChecked());
    settings.SetBool(kKeyFolderColumn, m_folderColumn->isChecked());
}

}  // namespace orv
