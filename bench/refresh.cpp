// The window's one-second refresh with 1,000 tasks: the real task list widget (offscreen),
// the real engine, half of the tasks downloading from a local server that answers with a
// size and a first part, then stalls (so they stay running with live counters and a progress
// bar), the rest new. Prints the refresh time. With "silent" the server never answers (no
// size, no bars).
//   bench_refresh [tasks] [silent]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

// Answers each connection's request with a large size and a first part, then keeps the
// connection open without sending more, until `stop`.
void StallingServer(int listener, const std::atomic<bool>& stop) {
    std::vector<int> open;
    const std::string part(64 * 1024, 'x');
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nContent-Type: application/octet-stream\r\n\r\n";
    while (!stop) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        const std::string reply = head + part;
        [[maybe_unused]] ssize_t sent = write(fd, reply.data(), reply.size());
        open.push_back(fd);
    }
    for (int fd : open)
        close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const bool silent = argc > 2 && std::strcmp(argv[2], "silent") == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    uint16_t port = 0;
    const int listener = SilentListener(port);
    std::atomic<bool> stop{false};
    std::thread server;
    if (!silent)
        server = std::thread(StallingServer, listener, std::cref(stop));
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
    if (!silent)
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the first parts arrive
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
    int bars = 0;
    for (int row = 0; row < view.RowCount(); ++row)
        bars += view.RowProgress(row) >= 0 ? 1 : 0;
    std::printf("%d progress bars; ", bars);
    std::printf("refresh of %d tasks: first %.1f ms, median %.2f ms, worst %.2f ms (target < 20 ms)\n",
                count, times[0], times[1 + (times.size() - 1) / 2], times.back());
    manager.Uninit();
    stop = true;
    if (server.joinable())
        server.join();
    close(listener);
    std::filesystem::remove_all(folder);
    return 0;
}
