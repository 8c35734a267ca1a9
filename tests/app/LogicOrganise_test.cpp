// Reading and organising the list: the readable texts of the view option, the filters and
// the search, finding a download already in the list or kept on disk, and fitting a
// remembered window to the screens there are now.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "FakeEngine.h"
#include "LogicStubTask.h"
#include "TestFiles.h"
#include "Utf16.h"
#include "logic/AppSession.h"
#include "logic/ReadableTexts.h"
#include "logic/SameDownload.h"
#include "logic/TaskFilter.h"
#include "logic/WindowFit.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = KiB * 1024;

// ReadablePercent gives an empty text for an unknown size (-1) and 100 % for a zero size.
// Otherwise it floors the ratio, so 999/1000 is 99 %, and caps at 100 % when more than the size
// has arrived. The 2^62 case checks that values whose product with 100 would pass the int64 range
// still floor to 99 %.
TEST(ReadableTextsTest, Percent) {
    const struct {
        int64_t downloaded;
        int64_t size;
        const char16_t* text;
    } cases[] = {
        {0, -1, u""},
        {0, 0, u"100 %"},
        {0, 100, u"0 %"},
        {37, 100, u"37 %"},
        {999, 1000, u"99 %"},  // never rounded up to a finished file
        {(int64_t(1) << 62) - 1, int64_t(1) << 62, u"99 %"},
        {MiB, MiB, u"100 %"},
        {MiB + 1, MiB, u"100 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadablePercent(c.downloaded, c.size), c.text) << c.downloaded << "/" << c.size;
}

// A running task reads Downloading even when queued, and a stopped one that is queued reads
// Queued. For a failure, the error text follows "Failed: ". A given status line replaces the
// text's trailing parenthesis, turning "(4xx status)" into "(404 Not Found)", or is appended in
// parentheses when there is none. An empty error text falls back to "error" and the code passed.
TEST(ReadableTextsTest, States) {
    const std::u16string refused = u"the server refused the request (4xx status)";
    const struct {
        int32_t state;
        bool queued;
        std::u16string errorText;
        std::u16string statusLine;
        std::u16string text;
    } cases[] = {
        {DL_STATE_RUNNING, false, u"", u"", u"Downloading"},
        {DL_STATE_RUNNING, true, u"", u"", u"Downloading"},
        {DL_STATE_STOPPED, true, u"", u"", u"Queued"},
        {DL_STATE_COMPLETED, false, u"", u"", u"Completed"},
        {DL_STATE_NEW, false, u"", u"", u"Stopped"},
        {DL_STATE_STOPPED, false, u"", u"", u"Stopped"},
        {DL_STATE_FAILED, false, refused, u"404 Not Found",
         u"Failed: the server refused the request (404 Not Found)"},
        {DL_STATE_FAILED, false, refused, u"", u"Failed: " + refused},
        {DL_STATE_FAILED, false, u"", u"", u"Failed: error 10003005"},
        {DL_STATE_FAILED, false, u"the connection timed out", u"200 OK",
         u"Failed: the connection timed out (200 OK)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadableStateText(c.state, c.queued, 10003005, c.errorText, c.statusLine),
                  c.text);
}

// ComputeRowContent fills raw texts: sizes in bytes, the downloaded count with a one-decimal
// percent, speed as K/S with two decimals. MakeRowTextsReadable then rewrites only the state,
// size, downloaded and speed columns. Worked: 1120 KiB/s is about 1.09 MiB, shown as "1.1 MiB/s";
// with size -1 the raw size is empty and becomes "?", and the downloaded column shows 1536 bytes
// as "1.5 KiB" instead of a percent.
TEST(ReadableTextsTest, RowTexts) {
    const struct {
        int32_t state;
        bool running;
        int64_t size;
        int64_t downloaded;
        int64_t speed;
        TRowTexts raw;  // only the four columns that change are compared
        TRowTexts readable;
    } cases[] = {
        {DL_STATE_COMPLETED, false, MiB, MiB, 0,
         {u"", u"SUCCESS", u"1048576", u"1048576(%100.0)", u"", u""},
         {u"", u"Completed", u"1.0 MiB", u"100 %", u"", u""}},
        {DL_STATE_RUNNING, true, 10 * MiB, 5 * MiB, 1120 * KiB,
         {u"", u"RUNNING", u"10485760", u"5242880(%50.0)", u"1120.00K/S", u""},
         {u"", u"Downloading", u"10.0 MiB", u"50 %", u"1.1 MiB/s", u""}},
        {DL_STATE_RUNNING, true, -1, 1536, 0,
         {u"", u"RUNNING", u"", u"1536", u"0B/S", u""},
         {u"", u"Downloading", u"?", u"1.5 KiB", u"0 B/s", u""}},
    };
    for (const auto& c : cases) {
        CStubTask task;
        task.state = c.state;
        task.running = c.running;
        task.fileSize = c.size;
        task.downloaded = c.downloaded;
        task.speed = c.speed;
        TRowContent content = ComputeRowContent(task);
        for (int column : {kColumnState, kColumnSize, kColumnDownloaded, kColumnSpeed})
            EXPECT_EQ(content.texts[column], c.raw[column]) << column;
        // Copies taken before the rewrite prove the name and time-remaining columns come through
        // unchanged.
        const std::u16string name = content.texts[kColumnFileName];
        const std::u16string left = content.texts[kColumnTimeRemaining];
        MakeRowTextsReadable(content, false, {});
        for (int column : {kColumnState, kColumnSize, kColumnDownloaded, kColumnSpeed})
            EXPECT_EQ(content.texts[column], c.readable[column]) << column;
        EXPECT_EQ(content.texts[kColumnFileName], name);
        EXPECT_EQ(content.texts[kColumnTimeRemaining], left);
    }
}

// Running outranks queued, and any queued task that is not running counts as Queued, even a failed
// one. Otherwise the state decides, with both new and stopped falling under Stopped. All accepts
// every category, and each category accepts itself.
TEST(TaskFilterTest, Categories) {
    const struct {
        int32_t state;
        bool running;
        bool queued;
        TTaskFilter category;
    } cases[] = {
        {DL_STATE_RUNNING, true, false, TTaskFilter::Downloading},
        {DL_STATE_RUNNING, true, true, TTaskFilter::Downloading},
        {DL_STATE_NEW, false, true, TTaskFilter::Queued},
        {DL_STATE_FAILED, false, true, TTaskFilter::Queued},
        {DL_STATE_COMPLETED, false, false, TTaskFilter::Completed},
        {DL_STATE_FAILED, false, false, TTaskFilter::Failed},
        {DL_STATE_STOPPED, false, false, TTaskFilter::Stopped},
        {DL_STATE_NEW, false, false, TTaskFilter::Stopped},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskCategory(c.state, c.running, c.queued), c.category) << c.state;
        EXPECT_TRUE(FilterAccepts(TTaskFilter::All, c.category));
        EXPECT_TRUE(FilterAccepts(c.category, c.category));
    }
    EXPECT_FALSE(FilterAccepts(TTaskFilter::Completed, TTaskFilter::Failed));
    EXPECT_EQ(TaskFilterLabel(TTaskFilter::Completed, 3), u"Completed (3)");
}

// An empty or blank search matches everything. Otherwise the search splits into words, and each
// word must appear, ignoring case, in the name or the URL; they may come from different ones, as
// "report" from the name and "2026" from the URL. Folding covers Latin-1 capitals such as É.
TEST(TaskFilterTest, Search) {
    const struct {
        const char16_t* search;
        bool matches;
    } cases[] = {
        {u"", true},
        {u"   ", true},
        {u"report", true},
        {u"REPORT", true},
        {u"example.org", true},  // the URL's host
        {u"files/2026", true},
        {u"report 2026", true},  // every word, in name or URL
        {u"report 2027", false},
        {u"\u00c9t\u00c9", true},  // Latin-1 capitals fold
        {u"zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchMatches(c.search, u"Report-\u00e9t\u00e9.pdf",
                                u"https://example.org/files/2026/r.pdf"),
                  c.matches)
            << std::string(c.search, c.search + std::char_traits<char16_t>::length(c.search));
}

// Six stubs cover every category, with a second completed one. Both queued and stopped keep the
// stub's default state, and only the IsQueued predicate tells them apart.
class TaskFilterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        running.state = DL_STATE_RUNNING;
        running.running = true;
        running.fileName = u"movie.mkv";
        queued.fileName = u"queued.iso";
        done.state = DL_STATE_COMPLETED;
        done.fileName = u"done.zip";
        done2.state = DL_STATE_COMPLETED;
        done2.fileName = u"notes.txt";
        failed.state = DL_STATE_FAILED;
        failed.fileName = u"broken.bin";
        stopped.fileName = u"paused.tar";
        tasks = {&running, &queued, &done, &failed, &done2, &stopped};
    }
    // The lambda captures this, so the predicate is valid only while the fixture lives.
    TQueuedTest IsQueued() {
        return [this](CTask* task) { return task == &queued; };
    }

    CStubTask running, queued, done, failed, done2, stopped;
    std::list<CTask*> tasks;
};

// TFilterCounts is indexed by TTaskFilter, as the Completed lookup below shows. Whatever the
// filter, the counts cover the whole list: six in all, two completed, one in each other category.
// The shown tasks stay in input order.
TEST_F(TaskFilterListTest, EachFilterKeepsListOrderAndCountsTheWholeList) {
    const struct {
        TTaskFilter filter;
        std::list<CTask*> shown;
    } cases[] = {
        {TTaskFilter::All, tasks},
        {TTaskFilter::Downloading, {&running}},
        {TTaskFilter::Queued, {&queued}},
        {TTaskFilter::Completed, {&done, &done2}},
        {TTaskFilter::Failed, {&failed}},
        {TTaskFilter::Stopped, {&stopped}},
    };
    for (const auto& c : cases) {
        TFilterCounts counts{};
        EXPECT_EQ(FilterTasks(tasks, c.filter, u"", IsQueued(), &counts), c.shown);
        EXPECT_EQ(counts, (TFilterCounts{6, 1, 1, 2, 1, 1}));
    }
}

// The search applies after the filter. "NOTES" matches notes.txt ignoring case, yet the Completed
// count stays 2. The counts pointer may be left out, as in the second call.
TEST_F(TaskFilterListTest, SearchNarrowsTheFilterButNotTheCounts) {
    TFilterCounts counts{};
    EXPECT_EQ(FilterTasks(tasks, TTaskFilter::Completed, u"NOTES", IsQueued(), &counts),
              std::list<CTask*>{&done2});
    EXPECT_EQ(counts[static_cast<size_t>(TTaskFilter::Completed)], 2);
    EXPECT_TRUE(FilterTasks(tasks, TTaskFilter::Failed, u"movie", IsQueued()).empty());
}

// The comparison is lexical: a trailing slash, "." and ".." are normalised away, but case counts
// and one folder is never the prefix of another.
TEST(SameDownloadTest, FoldersCompareByTheirNormalForm) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"/a/b", u"/a/b/", true},
        {u"/a/./b", u"/a/b", true},
        {u"/a/c/../b", u"/a/b", true},
        {u"/a/b", u"/a/bc", false},
        {u"/", u"/", true},
        {u"/a/b", u"/A/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameFolder(c.a, c.b), c.same);
}

// The URL must match exactly, case included, while folders compare by their normal form, so "/dl/"
// finds the task saved in "/dl". The stub at the head of the list neither matches nor stops the
// search.
TEST(SameDownloadTest, FindsTheTaskWithTheSameUrlAndFolder) {
    test::CFakeEngine engine;
    // The unique_ptrs keep each CUrlTask alive while the list holds raw pointers to them.
    auto make = [&](const char16_t* url, const char16_t* folder) {
        TUrlTaskCreateParameter parameter;
        parameter.strUrl = url;
        parameter.strSavePath = folder;
        return std::make_unique<CUrlTask>(engine, parameter);
    };
    auto a = make(u"http://h/f.iso", u"/dl");
    auto b = make(u"http://h/f.iso", u"/other");
    auto c = make(u"http://h/g.iso", u"/dl");
    CStubTask stub;
    const std::list<CTask*> tasks = {&stub, a.get(), b.get(), c.get()};
    EXPECT_EQ(FindSameDownload(tasks, u"http://h/f.iso", u"/dl/"), a.get());
    EXPECT_EQ(FindSameDownload(tasks, u"http://h/f.iso", u"/other"), b.get());
    EXPECT_EQ(FindSameDownload(tasks, u"http://h/g.iso", u"/dl"), c.get());
    EXPECT_EQ(FindSameDownload(tasks, u"http://h/g.iso", u"/other"), nullptr);
    EXPECT_EQ(FindSameDownload(tasks, u"http://h/F.iso", u"/dl"), nullptr);
}

// Each test gets a temporary folder holding f.iso.tmp and f.iso.cfg. Path joins a name onto it
// with "/".
class KeptPartialTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder.Path().u16string();
        test::WriteRaw(folder.Path() / "f.iso.tmp", "data");
        test::WriteRaw(folder.Path() / "f.iso.cfg", "state");
    }
    std::u16string Path(const char16_t* name) { return dir + u"/" + name; }

    test::CTempFolder folder;
    std::u16string dir;
};

// A record is returned only when the .cfg and .tmp files share one stem, both exist, and the state
// file lies in the download folder after lexical normalisation. This is why "sub/.." passes though
// sub does not exist, and why an empty state path fails.
TEST_F(KeptPartialTest, ARecordNeedsBothFilesUnderOneNameInTheFolder) {
    const struct {
        std::u16string state;
        std::u16string temp;
        bool kept;
    } cases[] = {
        {Path(u"f.iso.cfg"), Path(u"f.iso.tmp"), true},
        {Path(u"f.iso.cfg"), Path(u"g.iso.tmp"), false},
        {Path(u"g.iso.cfg"), Path(u"g.iso.tmp"), false},  // not there
        {dir + u"/sub/../f.iso.cfg", Path(u"f.iso.tmp"), true},
        {u"/elsewhere/f.iso.cfg", u"/elsewhere/f.iso.tmp", false},
        {u"", Path(u"f.iso.tmp"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeptPartialOf(u"http://h/f.iso", dir, c.state, c.temp).has_value(), c.kept);
    std::filesystem::remove(folder.Path() / "f.iso.tmp");
    EXPECT_FALSE(KeptPartialOf(u"http://h/f.iso", dir, Path(u"f.iso.cfg"), Path(u"f.iso.tmp")));
}

// RememberKeptPartial ignores an exact duplicate. The record line holds no newline, carriage
// return or '=', even for a URL with "=", "," and ";", and it parses back to the same records. The
// file name is the state file's stem, and the temp file sits beside it with ".tmp".
// FindKeptPartial needs the exact URL, the same normalised folder and a state file still on disk.
// ForgetKeptPartials reports false while the files exist and true once it has dropped the record.
TEST_F(KeptPartialTest, RecordsSurviveTheSettingsLineAndAreFoundWhileTheFilesStay) {
    std::vector<TKeptPartial> kept;
    const TKeptPartial partial{u"http://h/f.iso?a=1,2;3", dir, Path(u"f.iso.cfg")};
    RememberKeptPartial(kept, partial);
    RememberKeptPartial(kept, partial);
    ASSERT_EQ(kept.size(), 1u);
    const std::string line = KeptPartialsRecord(kept);
    EXPECT_EQ(line.find_first_of("\n\r="), std::string::npos);
    EXPECT_EQ(ParseKeptPartials(line), kept);
    EXPECT_EQ(ParseKeptPartials("zz,00,00;" + line + ";1,2"), kept);  // malformed ones skipped
    EXPECT_EQ(partial.FileName(), u"f.iso");
    EXPECT_EQ(partial.TempFile(), Path(u"f.iso.tmp"));

    EXPECT_EQ(FindKeptPartial(kept, partial.url, dir + u"/"), partial);
    EXPECT_FALSE(FindKeptPartial(kept, u"http://h/f.iso", dir));
    EXPECT_FALSE(FindKeptPartial(kept, partial.url, u"/tmp"));
    EXPECT_FALSE(ForgetKeptPartials(kept));  // the files are there
    std::filesystem::remove(folder.Path() / "f.iso.cfg");
    EXPECT_FALSE(FindKeptPartial(kept, partial.url, dir));
    EXPECT_TRUE(ForgetKeptPartials(kept));
    EXPECT_TRUE(kept.empty());
}

TEST_F(KeptPartialTest, OnlyTheNewestRecordsAreKept) {
    std::vector<TKeptPartial> kept;
    for (size_t i = 0; i < kMaxKeptPartials + 3; ++i)
        RememberKeptPartial(kept, {u"http://h/" + WideFromNarrow(std::to_string(i)), dir,
                                   Path(u"f.iso.cfg")});
    ASSERT_EQ(kept.size(), kMaxKeptPartials);
    EXPECT_EQ(kept.front().url, u"http://h/3");
}

// ResumingTask keeps the create parameters unchanged and takes the file name, temp path and state
// path from the kept record. It leaves the size at -1, as not yet known.
TEST_F(KeptPartialTest, AResumingTaskPointsAtTheKeptFiles) {
    TUrlTaskCreateParameter parameter;
    parameter.strUrl = u"http://h/f.iso";
    parameter.strSavePath = dir;
    const TSavedUrlTask saved =
        ResumingTask(parameter, {parameter.strUrl, dir, Path(u"f.iso.cfg")});
    EXPECT_EQ(saved.createParameter, parameter);
    EXPECT_EQ(saved.downloadInfo.strFileName, u"f.iso");
    EXPECT_EQ(saved.downloadInfo.strTempFilePath, Path(u"f.iso.tmp"));
    EXPECT_EQ(saved.downloadInfo.strStateFilePath, Path(u"f.iso.cfg"));
    EXPECT_EQ(saved.downloadInfo.nFileSize, -1);
}

// The session remembers what a deletion kept, across a restart, and a new task for the same
// URL and folder resumes from the kept state file; deleting without keeping remembers nothing.
TEST_F(KeptPartialTest, TheSessionRemembersKeptFilesAndResumesFromThem) {
    test::CTempFolder data;
    ASSERT_TRUE(CAppSession::PrepareFolders(data.Path()));
    test::CFakeEngine engine;
    engine.state = DL_STATE_STOPPED;
    engine.fileName = u"f.iso";
    engine.tempFilePath = Path(u"f.iso.tmp");
    engine.stateFilePath = Path(u"f.iso.cfg");
    TCreateTaskForm form = NewCreateTaskForm(dir);
    form.strUrl = u"http://h/f.iso";
    // The first pass deletes without keeping and must remember nothing; it then writes both files
    // again for the second pass. The second pass keeps them and closes the session, so the record
    // has to come back from the data folder when the last session opens.
    for (const bool keep : {false, true}) {
        CAppSession session(engine, data.Path());
        session.Open();
        CTask* task = session.CreateTask(form);
        task->GetFileName();  // the paths as the engine reports them
        TDeleteChoice choice;
        choice.keepPartial = keep;
        if (!keep) {
            // The files go with the task: nothing left to continue from.
            session.DeleteTasks({task}, choice);
            EXPECT_FALSE(session.KeptPartialFor(form.strUrl, dir));
            test::WriteRaw(folder.Path() / "f.iso.tmp", "data");
            test::WriteRaw(folder.Path() / "f.iso.cfg", "state");
            continue;
        }
        session.DeleteTasks({task}, choice);
        EXPECT_TRUE(session.KeptPartialFor(form.strUrl, dir));
        session.Close();
    }
    CAppSession session(engine, data.Path());
    session.Open();
    // The trailing slash still finds the record, since folders compare by their normal form.
    const auto kept = session.KeptPartialFor(form.strUrl, dir + u"/");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(session.KeptPartialFor(u"http://h/other.iso", dir));
    // Clearing the call log lets the search below see only the calls made by CreateResumingTask.
    engine.calls.clear();
    // The resumed task goes to the front of the manager's list and is built from the kept state
    // file. The record is then dropped.
    CTask* resumed = session.CreateResumingTask(form, *kept);
    ASSERT_EQ(session.Manager().Tasks().front(), resumed);
    EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(),
                        "CreateTaskFromStateFile(" + NarrowFromWide(Path(u"f.iso.cfg")) + ")"),
              engine.calls.end());
    EXPECT_FALSE(session.KeptPartialFor(form.strUrl, dir));  // the task owns them again
    session.Close();
}

// The last argument keeps that many pixels free at the top, as the y of 30 shows. A window too big
// is cut to the screen: 400 − 30 gives a height of 370. A window past an edge is moved in, as at
// 1280 − 400 = 880. The screen holding the window is used, so the second screen gives 1024 × 738.
// A window on no screen is centred on the first: (1280 − 800) / 2 = 480. The size never drops
// below 200 × 150, and with no screens the window is left as it was.
TEST(WindowFitTest, RememberedGeometryIsClampedToTheScreen) {
    const TScreenRect wide{0, 0, 1280, 800};
    const TScreenRect small{0, 0, 640, 400};  // 1280x800 at twice the scale
    const TScreenRect right{1280, 0, 1024, 768};
    const struct {
        TScreenRect wanted;
        std::vector<TScreenRect> areas;
        TScreenRect fitted;
    } cases[] = {
        {{100, 100, 800, 500}, {wide}, {100, 100, 800, 500}},  // fits: unchanged
        {{100, 100, 1000, 560}, {small}, {0, 30, 640, 370}},  // cut to the screen
        {{-50, -20, 300, 200}, {wide}, {0, 30, 300, 200}},  // pulled in, title bar free
        {{1200, 700, 400, 300}, {wide}, {880, 500, 400, 300}},
        {{1400, 100, 1200, 900}, {wide, right}, {1280, 30, 1024, 738}},  // second screen
        {{5000, 5000, 800, 500}, {wide, right}, {480, 300, 800, 500}},  // screen gone
        {{100, 100, 50, 40}, {wide}, {100, 100, 200, 150}},  // at least the minimum
        {{100, 100, 800, 500}, {}, {100, 100, 800, 500}},
    };
    for (const auto& c : cases) {
        const TScreenRect got = FitWindowToScreens(c.wanted, c.areas, 30);
        EXPECT_EQ(got, c.fitted) << got.x << "," << got.y << " " << got.width << "x"
                                 << got.height;
    }
}

}  // namespace
}  // namespace orv
