/* Drives the flat interface from plain C against the shared library: it creates a request and a
   task, sets a few options, reads the getters of a new task, stops it and waits until it reports
   stopped, then deletes it and checks that the handle is unknown. CHECK prints the failed
   condition with its file and line and returns 1 from main, so the first failure ends the run with
   a nonzero exit status. The POSIX feature macro is needed for time.h to declare nanosleep under
   strict C. */
#define _POSIX_C_SOURCE 200809L
/* The interface header used from C against the shared library: every call links, and the
 * basic life of a task behaves as documented. */
#include <stdio.h>
#include <time.h>
#include <uchar.h>

#include "orvanth.h"

#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void) {
    static const char16_t url[] = u"http://127.0.0.1/x";
    char16_t buffer[64] = {0};
    DlTask task;
    DlRequest request;

    CHECK(DlInitialize() == 0);
    /* 18 is the count of UTF-16 units in the URL; the interface takes an explicit length rather
       than a terminator. */
    request = DlCreateRequest(url, 18);
    CHECK(request != NULL);
    task = DlCreateTask(1);
    DlAttachRequest(task, request);
    DlSetTaskConnections(task, 2);
    DlSetLowestSpeedLimit(1024, 60);
    DlSetSyncOnComplete(0);
    DlDeleteRequest(request);
    CHECK(DlGetTaskState(task) == DL_STATE_NEW);
    CHECK(DlGetTaskFileSize(task) == -1);
    {
        uint8_t cells[4] = {0};
        CHECK(DlGetTaskHttpStatus(task) == 0);
        CHECK(DlGetTaskHttpReason(task, buffer, 63) == 0);
        CHECK(DlGetTaskConnectionsInUse(task) == 0);
        CHECK(DlGetTaskProgressMap(task, cells, 4) == 0);
        CHECK(DL_CELL_DONE != DL_CELL_MISSING);
    }
    DlStopTask(task);
    CHECK(DlWaitAllTasks() == 0);
    /* The stop is handled on the engine's network thread, so the state is polled every
       millisecond, up to 10000 times (about ten seconds), before it is checked. */
    for (int i = 0; i < 10000 && DlGetTaskState(task) != 5; ++i) nanosleep(&(struct timespec){0, 1000000}, NULL);
    CHECK(DlGetTaskState(task) == DL_STATE_STOPPED);
    CHECK(DlGetErrorText(111, buffer, 63) > 0);
    DlDeleteTask(task);
    /* After DlDeleteTask the same handle value must be reported as unknown, not read as freed
       memory. */
    CHECK(DlGetTaskState(task) == DL_STATE_UNKNOWN_HANDLE);
    CHECK(DlCleanup() == 0);
    puts("ok");
    return 0;
}
