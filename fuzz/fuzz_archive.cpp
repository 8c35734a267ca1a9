// Loads arbitrary bytes as a tasks file and as a config file (newline translation included)
// and checks that whatever loads is saved and loaded again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "model/ArchiveStream.h"
#include "model/NullEngine.h"
#include "model/Option.h"
#include "model/TasksArchive.h"

namespace {

// Aborts the process when a round-trip property fails, so the fuzzer reports it as a crash.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

void FuzzTasks(const std::string& stream) {
    static orv::CNullEngine engine;
    std::vector<orv::TSavedUrlTask> loaded;
    // The first decode's result is not checked: whatever records it delivered before stopping must
    // still survive the round trip.
    orv::DecodeTasksArchive(stream, [&](const orv::TSavedUrlTask& t) { loaded.push_back(t); });

    std::list<orv::CTask*> tasks;
    for (const orv::TSavedUrlTask& saved : loaded)
        tasks.push_back(new orv::CUrlTask(engine, saved));
    const std::string again = orv::EncodeTasksArchive(tasks);
    // The list holds raw pointers owned here, so they are deleted once encoding no longer needs
    // them.
    for (orv::CTask* task : tasks)
        delete task;

    std::vector<orv::TSavedUrlTask> reloaded;
    Check(orv::DecodeTasksArchive(again, [&](const orv::TSavedUrlTask& t) { reloaded.push_back(t); }));
    Check(reloaded.size() == loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        // The loaded state is mapped through SavedState before comparing, because the reloaded
        // record is expected to hold the mapped state.
        loaded[i].nState = orv::SavedState(loaded[i].nState);
        Check(reloaded[i] == loaded[i]);
    }
}

void FuzzOption(const std::string& stream) {
    orv::TOption option;
    // Bytes that are not a valid option are skipped; only an option that decodes must round-trip.
    if (!orv::DecodeOption(stream, option))
        return;
    orv::TOption reloaded;
    Check(orv::DecodeOption(orv::EncodeOption(option), reloaded));
    Check(reloaded == option);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string disk(reinterpret_cast<const char*>(data), size);
    // Both decoders see the text after disk newline translation.
    const std::string stream = orv::FromDiskText(disk);
    FuzzTasks(stream);
    FuzzOption(stream);
    // Translating any bytes to disk text and back must give the raw input again.
    Check(orv::FromDiskText(orv::ToDiskText(disk)) == disk);
    return 0;
}
