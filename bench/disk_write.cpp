// Writes a file through the download's disk path (data file + file worker) the way several
// connections would: interleaved 16 KiB pieces from each connection's own region, pausing
// whenever the data file refuses data and going on at its Drained signal. Prints wall and CPU
// time, bytes per write call and peak memory. Not a test: run it by hand,
//   bench_disk_write [MiB, default 1024] [connections, default 8] [folder, default /dev/shm]
//                    [buffer size in bytes, default the engine's]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "io/EventLoop.h"
#include "job/DataFile.h"

namespace {

using namespace orv;
// Size of each write; every region is fed in pieces of this size, and only its last piece may be
// shorter.
constexpr uint32_t kPiece = 16 * 1024;

// User plus system time of the whole process, all threads included, so the difference main takes
// around the run also counts work done off the calling thread.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// On Linux ru_maxrss is in KiB, which is why main divides by 1024 to print MiB.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Lives on the loop thread: feeds the data file like a set of connections.
class CFeeder : public IMessageTarget {
public:
    // Splits [0, size) into equal regions by multiplying before dividing, so the last end is
    // exactly size; e.g. size 10 with 3 connections gives 0-3, 3-6 and 6-10.
    CFeeder(CEventLoop& loop, std::string path, int64_t size, int connections)
        : m_loop(loop), m_path(std::move(path)), m_size(size) {
        for (int i = 0; i < connections; ++i) m_next.push_back(size * i / connections);
        for (int i = 0; i < connections; ++i)
            m_end.push_back(size * (i + 1) / connections);
    }

    // Reached through CallOnLoop, so both steps run on the loop thread: code 1 builds and starts
    // everything, code 2 tears it down.
    int HandleMessage(int code, uintptr_t, uintptr_t, bool* handled) override {
        *handled = true;
        if (code == 1) Setup();
        if (code == 2) Teardown();
        return 0;
    }

    // Main waits on done, which is set on completion, on a failed Open or on a failed write; error
    // stays 0 only on success and otherwise goes to strerror.
    CEvent done;
    int32_t error = 0;
    std::unique_ptr<CFileWorker> worker;

private:
    // The size goes into m_info before the data file is built from it, and the worker is started
    // before the data file is handed to it; a failed Open sets done without writing anything.
    void Setup() {
        m_info.SetFileSize(m_size);
        worker = std::make_unique<CFileWorker>(m_loop);
        worker->WriteFailed.Subscribe(this, &CFeeder::OnFailed);
        worker->Start();
        m_file = std::make_unique<CDataFile>(m_path, m_info, *worker, m_info.layout, m_loop,
                                             GlobalSettings().GetBufferSize(), SystemFileSystem());
        m_file->Drained.Subscribe(this, &CFeeder::OnDrained);
        m_file->Completed.Subscribe(this, &CFeeder::OnCompleted);
        if (!m_file->Open()) {
            error = m_file->GetError();
            done.Set();
            return;
        }
        Pump();
    }
    // The worker is stopped first, then the data file that refers to it is destroyed, and the
    // worker itself last.
    void Teardown() {
        worker->Stop();
        m_file.reset();
        worker.reset();
    }
    // Each pass writes one piece for every unfinished region, so offsets interleave as the
    // connections would; e.g. with 8 connections one pass writes at 0, size/8, 2*size/8 and so on.
    // CanAcceptData is only checked between passes, so a pass can go up to one piece per region
    // past a refusal; Drained calls back in to resume.
    void Pump() {
        bool left = true;
        while (left && m_file->CanAcceptData()) {
            left = false;
            for (size_t i = 0; i < m_next.size(); ++i) {
                if (m_next[i] >= m_end[i]) continue;
                const auto length = static_cast<uint32_t>(std::min<int64_t>(kPiece, m_end[i] - m_next[i]));
                TBlockBuffer data = AllocateBlockBuffer(length);
                // Each region gets its own fill byte, 'a' for the first connection, 'b' for the
                // second.
                std::memset(data.get(), static_cast<int>(i + 'a'), length);
                m_file->Write(m_next[i], std::move(data), length);
                m_next[i] += length;
                left = true;
            }
        }
        // m_finished makes Finish happen once, even if Drained arrives again after every region is
        // written.
        if (!left && !m_finished) {
            m_finished = true;
            m_file->Finish();
        }
    }
    void OnDrained(CDataFile*) { Pump(); }
    void OnCompleted(CDataFile*) { done.Set(); }
    // Keeps the first failure code; later failures only set done again.
    void OnFailed(int32_t code, IFile*) {
        if (error == 0) error = code;
        done.Set();
    }

    CEventLoop& m_loop;
    std::string m_path;
    int64_t m_size;
    std::vector<int64_t> m_next;
    std::vector<int64_t> m_end;
    TDownloadInfo m_info;
    std::unique_ptr<CDataFile> m_file;
    bool m_finished = false;
};

void Call(CEventLoop& loop, CFeeder& feeder, int code) {
    TLoopCall call;
    call.target = &feeder;
    call.code = code;
    loop.CallOnLoop(call);
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are not checked: text that is not a number parses as 0, and a connection count
    // below 1 becomes 1 for the feeder while the raw value is still printed.
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
    const std::string folder = argc > 3 ? argv[3] : "/dev/shm";
    const std::string path = folder + "/orvanth-bench-disk.tmp";
    // Must come before Setup, which reads GetBufferSize when it builds the data file.
    if (argc > 4) GlobalSettings().SetBufferSize(std::atoi(argv[4]));
    // Removes a file left by an earlier run so writing starts from nothing.
    std::filesystem::remove(path);

    CEventLoop loop;
    if (!loop.Start()) return 1;
    // mib << 20 gives bytes, e.g. 1024 MiB becomes 2^30.
    CFeeder feeder(loop, path, mib << 20, connections < 1 ? 1 : connections);
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Call(loop, feeder, 1);
    feeder.done.Wait();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = CpuSeconds() - cpu;
    // Read after done but before code 2 resets the worker.
    const uint64_t calls = feeder.worker->WriteCalls();
    const uint64_t bytes = feeder.worker->BytesWritten();
    Call(loop, feeder, 2);
    loop.Stop();
    std::filesystem::remove(path);
    if (feeder.error != 0) {
        std::fprintf(stderr, "failed: %s\n", std::strerror(feeder.error));
        return 1;
    }
    // CPU seconds per GiB is used * 1024 / mib, e.g. 3 s for 512 MiB prints 6.00; KiB per write is
    // bytes / calls / 1024, and 0 when no write call was made.
    std::printf("%lld MiB, %d connections, buffer %d: wall %.2f s, CPU %.2f s (%.2f s/GiB), "
                "%.1f KiB per write, peak RSS %ld MiB\n",
                static_cast<long long>(mib), connections, GlobalSettings().GetBufferSize(), wall,
                used, used * 1024.0 / static_cast<double>(mib),
                calls ? static_cast<double>(bytes) / static_cast<double>(calls) / 1024.0 : 0.0,
                PeakRssKiB() / 1024);
    return 0;
}
