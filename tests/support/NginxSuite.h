#pragma once
// An engine fixture with one nginx for a whole test suite: started before the suite's first
// test and stopped after its last, so that a table of downloads does not pay for a start each.
// Tests are skipped where nginx is not installed. `Derived` (the suite) gives each suite its
// own server and may hide NginxOptions and AddFiles to shape it.
#include "support/EngineFixture.h"
#include "support/Nginx.h"

namespace orv::test {

template <class Derived>
class CNginxSuite : public CEngineFixture {
protected:
    static TNginxOptions NginxOptions() { return {}; }
    static void AddFiles(CNginx&) {}

    static void SetUpTestSuite() {
        if (CNginx::Available()) nginx = new CNginx(Derived::NginxOptions());
        if (nginx != nullptr && nginx->IsRunning()) Derived::AddFiles(*nginx);
    }
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
    }
    void SetUp() override {
        if (nginx == nullptr || !nginx->IsRunning()) GTEST_SKIP() << "nginx is not available";
        CEngineFixture::SetUp();
    }

    static inline CNginx* nginx = nullptr;
};

}  // namespace orv::test
