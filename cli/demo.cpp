// A short walk through the engine's flat interface: create, configure, start, stop, query.
#include <cstdio>
#include <string>

#include "orvanth.h"

namespace {

std::string Narrow(const char16_t* text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::string ErrorText(int32_t code) {
    char16_t buffer[256] = {};
    // The count DlGetErrorText returns sets how many units are narrowed, and the zeroed buffer has
    // one unit more than the capacity passed.
    return Narrow(buffer, DlGetErrorText(code, buffer, 255));
}

}  // namespace

int main() {
    if (DlInitialize() != 0) {
        std::fprintf(stderr, "engine failed to start\n");
        return 1;
    }
    const std::u16string url = u"http://127.0.0.1:8080/file.bin";
    DlRequest request = DlCreateRequest(url.data(), static_cast<int32_t>(url.size()));
    DlSetRequestMethod(request, 0);
    DlTask task = DlCreateTask(1);
    // The length 5 is the number of UTF-16 units in "/tmp/".
    DlSetTaskSaveFolder(task, u"/tmp/", 5);
    DlAttachRequest(task, request);
    DlSetTaskConnections(task, 8);
    // The request is deleted once it is attached, the same order CreateTask in orvanth-get uses.
    DlDeleteRequest(request);

    std::printf("created task: state %d, size %lld\n", DlGetTaskState(task),
                static_cast<long long>(DlGetTaskFileSize(task)));
    DlStartTask(task);
    std::printf("started: state %d (running)\n", DlGetTaskState(task));
    DlStopTask(task);
    // Waits for the stop to finish before the state and error are read.
    DlWaitAllTasks();
    std::printf("stopped: state %d, error %d\n", DlGetTaskState(task), DlGetTaskError(task));
    // &task is the address of the handle variable, not a handle the engine made, so these lines
    // show what the queries return for an unknown handle.
    std::printf("unknown handle: state %d, error %d (%s)\n", DlGetTaskState(&task),
                DlGetTaskError(&task), ErrorText(DlGetTaskError(&task)).c_str());
    std::printf("error 111: %s; error %d: %s\n", ErrorText(111).c_str(), DL_ERR_HTTP_RANGE_IGNORED,
                ErrorText(DL_ERR_HTTP_RANGE_IGNORED).c_str());
    // The task is deleted before DlCleanup shuts the engine down.
    DlDeleteTask(task);
    DlCleanup();
    std::printf("engine cleaned up\n");
    return 0;
}
