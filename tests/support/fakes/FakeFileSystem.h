#pragma once
// The file-system questions of a download answered from a table the test fills: paths not in
// it do not exist. Files it is asked to create are added to the table.
#include <map>
#include <string>

#include "core/Env.h"

namespace orv::test {

class CFakeFileSystem final : public IFileSystem {
public:
    TPathFacts Inspect(const std::string& path) override {
        const auto it = paths.find(path);
        return it == paths.end() ? TPathFacts{} : it->second;
    }
    int32_t CreateEmptyFile(const std::string& path) override {
        if (createError != 0) return createError;
        if (paths.count(path) != 0) return 17;  // EEXIST
        paths[path] = TPathFacts{true, true, 1};
        return 0;
    }

    void AddFile(const std::string& path, uint64_t links = 1) {
        paths[path] = TPathFacts{true, true, links};
    }

    std::map<std::string, TPathFacts> paths;
    int32_t createError = 0;  // what CreateEmptyFile fails with, 0: it works
};

}  // namespace orv::test
