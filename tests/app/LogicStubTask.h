#pragma once
// A task whose answers are plain fields, for the window logic tests; it counts the commands
// it receives.
#include <string>

#include "model/Task.h"
#include "orvanth.h"

namespace orv::test {

class CStubTask final : public CTask {
public:
    std::u16string savePath = u"/downloads";
    std::u16string fileName = u"file.bin";
    int64_t fileSize = -1;
    int64_t downloaded = 0;
    int64_t speed = 0;
    bool running = false;
    int32_t state = DL_STATE_STOPPED;
    int32_t errorCode = 0;
    int starts = 0;
    int stops = 0;

    int32_t Start() override { return ++starts, 0; }
    void Stop() override { ++stops; }
    std::u16string GetSavePath() override { return savePath; }
    std::u16string GetFileName() override { return fileName; }
    int64_t GetFileSize() override { return fileSize; }
    int64_t GetDownloadedSize() override { return downloaded; }
    int64_t GetSpeed() override { return speed; }
    bool IsRunning() override { return running; }
    int32_t GetState() override { return state; }
    int32_t GetErrorCode() override { return errorCode; }
};

// A running task: state 2, running.
inline void MakeRunning(CStubTask& task, int64_t size, int64_t downloaded, int64_t speed) {
    task.state = DL_STATE_RUNNING;
    task.running = true;
    task.fileSize = size;
    task.downloaded = downloaded;
    task.speed = speed;
}

}  // namespace orv::test
