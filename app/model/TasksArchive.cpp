/*
 * Turns the task list into the tasks-file archive stream and reads it back. The write helpers emit
 * each task's records in a fixed order: class number, preamble, object number, base, state, create
 * parameter, then download info. The read helpers check that same order field by field, and each
 * stops at its first failed read through short-circuiting &&. DecodeTasksArchive reads the list
 * head, then each task against its expected object number, and hands only complete tasks to the
 * callback.
 */
#include "TasksArchive.h"

#include <vector>

#include "ArchiveStream.h"
#include "orvanth.h"

namespace orv {

namespace {

// Class numbers written to and checked against the stream; readers reject a mismatch, so
// renumbering one makes files written before unreadable.
enum : unsigned {
    kManagerClass = 0,
    kUrlTaskClass = 1,
    kListClass = 2,
    kTaskBaseClass = 3,
    kParameterClass = 4,
    kDownloadInfoClass = 5,
};

// Archives before this version have no element version after the list count.
constexpr uint8_t kFirstVersionWithElementVersion = 4;

void WriteParameter(CArchiveWriter& writer, const TUrlTaskCreateParameter& p) {
    writer.ClassPreamble(kParameterClass, false);
    writer.WideString(p.strUrl);
    writer.WideString(p.strFileName);
    writer.WideString(p.strSavePath);
    writer.WideString(p.strRefer);
    writer.WideString(p.strUserName);
    writer.WideString(p.strPassword);
    writer.I32(p.nConnections);
    writer.WideString(p.strCookie);
    writer.WideString(p.strRequestData);
    writer.I32(p.nHttpMethod);
}

void WriteDownloadInfo(CArchiveWriter& writer, const TUrlTaskDownloadInfo& info) {
    writer.ClassPreamble(kDownloadInfoClass, false);
    writer.I32(info.nErrorCode);
    writer.WideString(info.strFileName);
    writer.WideString(info.strTempFilePath);
    writer.WideString(info.strStateFilePath);
    writer.I64(info.nFileSize);
    writer.I64(info.nDownloadedSize);
}

void WriteUrlTask(CArchiveWriter& writer, const CUrlTask& task, uint32_t objectNumber) {
    writer.I16(kUrlTaskClass);
    writer.ClassPreamble(kUrlTaskClass, true);
    writer.U32(objectNumber);
    writer.ClassPreamble(kTaskBaseClass, false);
    writer.I32(task.Reserved());
    // Saved through SavedState, so a task that is running or new when the list is written is
    // stored as stopped.
    writer.I32(SavedState(task.CachedState()));
    WriteParameter(writer, task.CreateParameter());
    WriteDownloadInfo(writer, task.DownloadInfo());
}

// Fields read before a failure keep their new values, but the decoder throws away the whole partly
// read task.
bool ReadParameter(CArchiveReader& reader, TUrlTaskCreateParameter& p) {
    return reader.ClassPreamble(kParameterClass, false) && reader.WideString(p.strUrl) &&
           reader.WideString(p.strFileName) && reader.WideString(p.strSavePath) &&
           reader.WideString(p.strRefer) && reader.WideString(p.strUserName) &&
           reader.WideString(p.strPassword) && reader.I32(p.nConnections) &&
           reader.WideString(p.strCookie) && reader.WideString(p.strRequestData) &&
           reader.I32(p.nHttpMethod);
}

bool ReadDownloadInfo(CArchiveReader& reader, TUrlTaskDownloadInfo& info) {
    return reader.ClassPreamble(kDownloadInfoClass, false) && reader.I32(info.nErrorCode) &&
           reader.WideString(info.strFileName) && reader.WideString(info.strTempFilePath) &&
           reader.WideString(info.strStateFilePath) && reader.I64(info.nFileSize) &&
           reader.I64(info.nDownloadedSize);
}

// Only CUrlTask objects occur, each once, numbered in order; a null pointer, another class
// or a back reference is not something this program writes and ends the list.
bool ReadUrlTask(CArchiveReader& reader, uint32_t expectedNumber, TSavedUrlTask& task) {
    int16_t classNumber = 0;
    uint32_t objectNumber = 0;
    // Any other class number ends the list here, whether it is a null pointer, another class or a
    // back reference.
    if (!reader.I16(classNumber) || classNumber != kUrlTaskClass)
        return false;
    // Object numbers must run 0, 1, 2, … in file order. A stream whose second task carries 2
    // instead of 1 stops there, after the first task was handed over.
    if (!reader.ClassPreamble(kUrlTaskClass, true) || !reader.U32(objectNumber) ||
        objectNumber != expectedNumber)
        return false;
    return reader.ClassPreamble(kTaskBaseClass, false) && reader.I32(task.nReserved) &&
           reader.I32(task.nState) && ReadParameter(reader, task.createParameter) &&
           ReadDownloadInfo(reader, task.downloadInfo);
}

bool ReadListHead(CArchiveReader& reader, uint32_t& count) {
    if (!reader.Header() || !reader.ClassPreamble(kManagerClass, false) ||
        !reader.ClassPreamble(kListClass, false) || !reader.U32(count))
        return false;
    // Read only to move past it; its value is not checked.
    uint32_t elementVersion = 0;
    // In an older archive the first task follows the count directly.
    if (reader.ArchiveVersion() >= kFirstVersionWithElementVersion)
        return reader.U32(elementVersion);
    return true;
}

}  // namespace

// Completed and failed states are kept as they are; every other value, running or new included,
// becomes stopped.
int32_t SavedState(int32_t state) {
    return state == DL_STATE_COMPLETED || state == DL_STATE_FAILED ? state : DL_STATE_STOPPED;
}

std::string EncodeTasksArchive(const std::list<CTask*>& tasks) {
    CArchiveWriter writer;
    writer.ClassPreamble(kManagerClass, false);
    // CUrlTask is registered as class 1 here, before the list; that writes nothing.
    writer.ClassPreamble(kListClass, false);
    // CUrlTask is the only kind of task the file can hold.
    std::vector<const CUrlTask*> urlTasks;
    // Tasks of any other kind are left out, and the count below is taken after this filter, so it
    // matches the number of records written.
    for (const CTask* task : tasks)
        if (auto urlTask = dynamic_cast<const CUrlTask*>(task))
            urlTasks.push_back(urlTask);
    writer.U32(static_cast<uint32_t>(urlTasks.size()));
    // Always written; ReadListHead expects it only when the archive version is 4 or more.
    writer.U32(0);  // element version
    uint32_t objectNumber = 0;
    for (const CUrlTask* task : urlTasks)
        WriteUrlTask(writer, *task, objectNumber++);
    return writer.Stream();
}

bool DecodeTasksArchive(std::string_view stream,
                        const std::function<void(const TSavedUrlTask&)>& onTask) {
    CArchiveReader reader(stream);
    uint32_t count = 0;
    if (!ReadListHead(reader, count))
        return false;
    // The count comes from the file. A count larger than the records present ends with false at
    // the first failed read, after the earlier tasks were handed over.
    for (uint32_t i = 0; i < count; ++i) {
        TSavedUrlTask task;
        if (!ReadUrlTask(reader, i, task))
            return false;
        // Called only after the whole task was read, so onTask never sees a partial record.
        onTask(task);
    }
    return true;
}

}  // namespace orv
