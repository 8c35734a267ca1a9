#pragma once
// CEngineFixture: the engine initialised for one test and cleaned up after it, with settings
// back at their defaults, short retries (a failure in a test should not wait for the default
// 10 x 5 s) and a scratch folder.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "io/SpeedLimiter.h"
#include "orvanth.h"
#include "support/Downloads.h"

namespace orv::test {

class CEngineFixture : public ::testing::Test {
protected:
    explicit CEngineFixture(int32_t retries = 2) : m_retries(retries) {}
    void SetUp() override {
        GlobalSettings().ResetForTesting();
        SpeedLimiter().Reset();
        ASSERT_EQ(DlInitialize(), 0);
        DlSetRetryTimes(m_retries);
        DlSetRetryInterval(0);
    }
    void TearDown() override {
        DlCleanup();
        ProxySettings().ResetForTesting();
        GlobalSettings().ResetForTesting();
        SpeedLimiter().Reset();
    }
    CScratchFolder folder;

private:
    int32_t m_retries;
};

}  // namespace orv::test
