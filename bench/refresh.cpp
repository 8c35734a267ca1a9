// The window's one-second refresh with 1,000 tasks: the real task list widget (offscreen),
// the real engine, half of the tasks downloading from a local server that never answers (so
// they stay running with live counters), the rest new. Prints the refresh time.
//   bench_refresh [tasks]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gui/TasksView.h"
#include "logic/TaskRows.h"
#include "model/DlEngine.h"
#include "model/TasksManager.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace {

int SilentListener(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 4096);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    uint16_t port = 0;
    const int listener = SilentListener(port);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvanth-refresh";
    std::filesystem::create_directories(folder);

    orv::CDlEngine engine;
    orv::TasksManager manager(engine, folder / "OrvanthTasks.dat");
    manager.Init();
    for (int i = 0; i < count; ++i) {
        orv::TUrlTaskCreateParameter p;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f" +
                                std::to_string(i) + ".bin";
        p.strUrl.assign(url.begin(), url.end());
        const std::string dir = folder.string() + "/";
        p.strSavePath.assign(dir.begin(), dir.end());
        orv::CUrlTask* task = manager.AddUrlTask(p);
        if (i % 2 == 0) task->Start();
    }
    orv::CTasksView view;
    view.resize(1000, 700);
    view.show();
    std::vector<double> times;
    for (int round = 0; round < 12; ++round) {
        const auto start = std::chrono::steady_clock::now();
        orv::RefreshRows(view, manager.Tasks());
        app.processEvents();  // paint what changed, as the event loop would
        times.push_back(std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin() + 1, times.end());
    std::printf("refresh of %d tasks: first %.1f ms, median %.2f ms, worst %.2f ms (target < 20 ms)\n",
                count, times[0], times[1 + (times.size() - 1) / 2], times.back());
    manager.Uninit();
    close(listener);
    std::filesystem::remove_all(folder);
    return 0;
}
