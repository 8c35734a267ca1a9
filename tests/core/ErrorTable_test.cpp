// The error table is the one source of the engine's codes: every DL_ERR_* name in the public
// header has exactly one entry with its value and a text, and docs/errors.md is made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/ErrorText.h"
#include "orvanth.h"

namespace orv {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// name -> value of every "#define DL_ERR_x value" line of the header.
std::map<std::string, int64_t> HeaderCodes() {
    const std::string header = ReadFile(ORVANTH_SOURCE_DIR "/engine/orvanth.h");
    std::map<std::string, int64_t> codes;
    const std::regex define(R"(#define (DL_ERR_\w+) (\d+))");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        codes[(*it)[1]] = std::stoll((*it)[2]);
    return codes;
}

TEST(ErrorTable, EveryHeaderCodeHasOneEntryWithItsValue) {
    const std::map<std::string, int64_t> header = HeaderCodes();
    ASSERT_GT(header.size(), 50u);
    std::map<std::string, int64_t> table;
    for (const TErrorEntry& entry : kErrorTable) {
        EXPECT_TRUE(table.emplace(std::string(entry.name), entry.code).second) << entry.name;
    }
    EXPECT_EQ(table, header);
}

TEST(ErrorTable, CodesAreUniqueAndEveryCodeHasAText) {
    std::set<int32_t> seen;
    for (const TErrorEntry& entry : kErrorTable) {
        EXPECT_TRUE(seen.insert(entry.code).second) << entry.code << " twice";
        EXPECT_FALSE(entry.text.empty()) << entry.name;
        EXPECT_EQ(ErrorText(entry.code), entry.text) << entry.name;
    }
}

// ORVANTH_UPDATE_ERRORS_DOC=1 (the errors_doc build target) rewrites the file instead.
TEST(ErrorTable, DocumentIsCurrent) {
    const std::string path = ORVANTH_SOURCE_DIR "/docs/errors.md";
    const std::string expected = ErrorTableMarkdown();
    if (const char* update = std::getenv("ORVANTH_UPDATE_ERRORS_DOC"); update && *update == '1') {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
    }
    EXPECT_EQ(ReadFile(path), expected)
        << "docs/errors.md differs from the error table: run `ninja -C build errors_doc`";
}

}  // namespace
}  // namespace orv
