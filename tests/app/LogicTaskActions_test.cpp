// The list actions' rules: URLs taken from pasted text, the URLs copied of tasks, and what a
// failed open tells the user.
#include "logic/TaskActions.h"

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "LogicStubTask.h"
#include "TestFiles.h"
#include "model/UrlTask.h"

namespace orv {
namespace {

// UrlFromPastedText trims blanks, tabs and line breaks around the text and keeps the scheme's
// case. A URL needs a host, so a user or a port alone fails, and file and javascript schemes are
// refused. A blank inside becomes %20, but a tab or line break inside, or a second URL, rejects
// the whole text.
TEST(PastedUrlTest, Table) {
    struct TCase {
        std::u16string text;
        std::optional<std::u16string> url;
    };
    const TCase cases[] = {
        {u"http://h/f.iso", u"http://h/f.iso"},
        {u"  https://h:8443/a?b#c \n", u"https://h:8443/a?b#c"},
        {u"FTP://user:pw@h/pub/x", u"FTP://user:pw@h/pub/x"},
        {u"http://h", u"http://h"},
        {u"http:///path", std::nullopt},
        {u"http://user@/x", std::nullopt},
        {u"http://:80/x", std::nullopt},
        {u"file:///etc/passwd", std::nullopt},
        {u"javascript:alert(1)", std::nullopt},
        {u"h/f.iso", std::nullopt},
        {u"http://h/a\nhttp://h/b", std::nullopt},
        {u"http://h/a b", u"http://h/a%20b"},  // as a browser sends it
        {u"\thttp://h/a b.bin \r\n", u"http://h/a%20b.bin"},
        {u"http://h/a\tb", std::nullopt},
        {u"http://a/1 http://b/2", std::nullopt},  // two URLs, not one with a blank
        {u"http://a/1 and ftp://b/2", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(UrlFromPastedText(test.text), test.url);
}

TEST(CopyUrlsTest, OnePerLineInSelectionOrder) {
    test::CFakeEngine engine;
    TUrlTaskCreateParameter first, second, none;
    first.strUrl = u"http://h/1";
    second.strUrl = u"ftp://h/2";
    CUrlTask a(engine, first), b(engine, second), c(engine, none);
    test::CStubTask stub;
    // UrlsOfTasks keeps the given order, joins with line breaks and none at the end, and skips the
    // stub (not a URL task) and c, whose URL is empty.
    EXPECT_EQ(UrlsOfTasks({&b, &stub, &c, &a}), u"ftp://h/2\nhttp://h/1");
    EXPECT_EQ(UrlsOfTasks({}), u"");
}

TEST(OpenProblemTest, MissingPathsAreToldApart) {
    test::CTempFolder folder;
    test::WriteRaw(folder / "f.bin", "x");
    const std::u16string dir = folder.Path().u16string() + u"/";
    struct TCase {
        std::u16string path;
        bool file;
        TOpenProblem problem;
    };
    // The flag says a file is wanted. A folder where a file is wanted gives FileMissing, and a
    // file where a folder is wanted gives FolderMissing. A relative or empty path gives NoFolder
    // rather than being resolved against the current folder.
    const TCase cases[] = {
        {dir + u"f.bin", true, TOpenProblem::None},
        {dir, false, TOpenProblem::None},
        {dir + u"gone.bin", true, TOpenProblem::FileMissing},
        {dir, true, TOpenProblem::FileMissing},  // a folder is not the file
        {dir + u"gone/", false, TOpenProblem::FolderMissing},
        {dir + u"f.bin", false, TOpenProblem::FolderMissing},
        {u"", false, TOpenProblem::NoFolder},
        {u"f.bin", true, TOpenProblem::NoFolder},  // no save folder: never the current one
    };
    for (const TCase& test : cases)
        EXPECT_EQ(CheckOpenTarget(test.path, test.file), test.problem)
            << NarrowFromWide(test.path);
    // OpenProblemText puts the path into the message; None gives empty text.
    EXPECT_EQ(OpenProblemText(TOpenProblem::FileMissing, u"/d/f"),
              u"The file /d/f does not exist (it may have been moved or deleted).");
    EXPECT_EQ(OpenProblemText(TOpenProblem::None, u"/d/f"), u"");
}

}  // namespace
}  // namespace orv
