#pragma once
// CTask: one row of the application's task list. The only kind is CUrlTask.
//
// The getters may refresh cached values from the engine while a download runs; without an
// engine task they return what was cached (or loaded from the tasks file).
#include <cstdint>
#include <string>

namespace orv {

class CTask {
public:
    CTask() = default;
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    virtual int32_t Start() = 0;  // (re)starts the download; the result means nothing
    virtual void Stop() = 0;  // asks the engine to stop; returns at once
    virtual std::u16string GetSavePath() = 0;
    virtual std::u16string GetFileName() = 0;
    virtual int64_t GetFileSize() = 0;  // -1 while unknown
    virtual int64_t GetDownloadedSize() = 0;
    virtual int64_t GetSpeed() = 0;  // bytes per second
    virtual bool IsRunning() = 0;
    virtual int32_t GetState() = 0;  // a DL_STATE_* value
    virtual int32_t GetErrorCode() = 0;  // engine code of a failed download
    virtual ~CTask() = default;  // releases the engine task

    int32_t Reserved() const { return nReserved; }

protected:
    // Unused; kept because it is the whole base-class record of the tasks file.
    int32_t nReserved = 0;
};

}  // namespace orv
