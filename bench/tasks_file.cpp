// Saves and loads a tasks file of 10,000 realistic tasks and prints the times. Not a test:
// run it by hand (bench_tasks_file [task count] [folder]).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/NullEngine.h"
#include "model/TasksManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since start in milliseconds, with fractions.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Widens each byte to one char16_t, which gives the right text only for ASCII, and every string
// passed here is ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The URL and referer carry the index, so each task is distinct; the save path and cookie are the
// same for all.
orv::TUrlTaskCreateParameter Parameter(int i) {
    orv::TUrlTaskCreateParameter p;
    std::string n = std::to_string(i);
    p.strUrl = Wide("https://downloads.example.org/releases/v" + n + "/package-" + n + ".tar.gz");
    p.strSavePath = u"/home/user/Downloads/";
    p.strRefer = Wide("https://example.org/releases/page" + n + ".html");
    p.strCookie = u"session=0123456789abcdef; theme=dark";
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::filesystem::path folder =
        argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "orvanth-bench";
    const std::filesystem::path file = folder / "OrvanthTasks.dat";

    orv::CNullEngine engine;
    orv::TasksManager writer(engine, file);
    for (int i = 0; i < count; ++i)
        writer.AddUrlTask(Parameter(i));

    // Only Save is timed; adding the tasks happens before start.
    auto start = Clock::now();
    bool saved = writer.Save();
    double saveMs = MillisecondsSince(start);

    // A second manager on the same file, so Load fills a manager that holds no tasks yet.
    orv::TasksManager reader(engine, file);
    start = Clock::now();
    bool loaded = reader.Load();
    double loadMs = MillisecondsSince(start);

    std::error_code error;
    // The error_code form does not throw; on failure it returns the largest uintmax_t, which is
    // what gets printed.
    auto bytes = std::filesystem::file_size(file, error);
    std::printf("tasks: %d  file: %llu bytes\n", count, static_cast<unsigned long long>(bytes));
    std::printf("save: %.1f ms (%s)\n", saveMs, saved ? "ok" : "FAILED");
    std::printf("load: %.1f ms (%s, %zu tasks)\n", loadMs, loaded ? "ok" : "FAILED",
                reader.Tasks().size());
    // Removes the whole folder, including one given on the command line.
    std::filesystem::remove_all(folder, error);
    // Exit code 0 needs both steps to succeed and every task to come back.
    return saved && loaded && reader.Tasks().size() == static_cast<size_t>(count) ? 0 : 1;
}
