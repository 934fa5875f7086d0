// Every one of the 2^32 floats through the free-format writer of reals, against printf's "%.9G": the
// sampled test of tests/services/numfmt_test.cpp for all of them. Run by scripts/check_free_reals, never as
// a test (it takes many minutes).
//   check_free_reals THREADS
// A float's text is checked as the test checks it: free_line of the value as a double must be printf's
// " %.9G" of it. So must the text that put_free_real writes for the value worked out ahead by
// prepare_free_reals (without the blank). The first differences are shown; progress, and at the end the
// count of floats whose text differs, go to standard output. Exit status 0 when none differs, 1 when any
// does, 2 when the thread count is not a number from 1 to 1024.
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ganto/numfmt.hpp"

namespace {

constexpr uint64_t FLOATS = uint64_t{1} << 32;
constexpr uint64_t BLOCK = uint64_t{1} << 16;  // the floats a thread takes at a time
constexpr std::size_t STRETCH = 1024;          // the floats worked out ahead in one pass
constexpr int SHOWN = 10;                      // the differences shown

std::atomic<uint64_t> next_block{0};
std::atomic<uint64_t> checked{0};
std::atomic<uint64_t> differences{0};
std::mutex shown_mutex;
int shown = 0;

void show(uint32_t bits, std::string_view how, std::string_view got, std::string_view want) {
    const std::lock_guard<std::mutex> lock(shown_mutex);
    if (shown++ >= SHOWN) return;
    std::printf("%a (bits %08X): %.*s \"%.*s\" instead of \"%.*s\"\n", static_cast<double>(std::bit_cast<float>(bits)),
                static_cast<unsigned>(bits), static_cast<int>(how.size()), how.data(), static_cast<int>(got.size()),
                got.data(), static_cast<int>(want.size()), want.data());
    std::fflush(stdout);
}

void check_blocks() {
    std::vector<float> values(STRETCH);
    std::vector<ganto::FreeReal> reals(STRETCH);
    for (;;) {
        const uint64_t block = next_block.fetch_add(1);
        if (block >= FLOATS / BLOCK) return;
        uint64_t wrong = 0;
        for (uint64_t first = block * BLOCK; first < (block + 1) * BLOCK; first += STRETCH) {
            for (std::size_t i = 0; i < STRETCH; ++i)
                values[i] = std::bit_cast<float>(static_cast<uint32_t>(first + i));
            ganto::prepare_free_reals(values, reals.data());
            for (std::size_t i = 0; i < STRETCH; ++i) {
                const auto bits = static_cast<uint32_t>(first + i);
                const double w = static_cast<double>(values[i]);
                char want[64];
                const int n = std::snprintf(want, sizeof want, " %.9G", w);
                const std::string_view wanted(want, static_cast<std::size_t>(n));
                const std::string line = ganto::free_line({w});
                char ahead[ganto::FREE_NUMBER_ROOM];
                const std::string_view put(ahead,
                                           static_cast<std::size_t>(ganto::put_free_real(ahead, reals[i]) - ahead));
                const bool line_differs = line != wanted;
                const bool ahead_differs = put != wanted.substr(1);
                if (line_differs) show(bits, "free_line", line, wanted);
                if (ahead_differs) show(bits, "worked out ahead", put, wanted.substr(1));
                if (line_differs || ahead_differs) ++wrong;
            }
        }
        if (wrong != 0) differences += wrong;
        checked += BLOCK;
    }
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long threads = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || threads < 1 || threads > 1024) {
        std::fprintf(stderr, "usage: check_free_reals THREADS (a number from 1 to 1024)\n");
        return 2;
    }
    std::printf("Every float through the free-format writer of reals against printf's \"%%.9G\", %ld threads\n",
                threads);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    std::mutex done_mutex;
    std::condition_variable done_signal;
    long running = threads;
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            check_blocks();
            const std::lock_guard<std::mutex> lock(done_mutex);
            if (--running == 0) done_signal.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(done_mutex);
        while (!done_signal.wait_for(lock, std::chrono::seconds(30), [&] { return running == 0; })) {
            const uint64_t c = checked;
            std::printf("  %llu of %llu floats (%.1f%%), %llu differences, %.0f s\n",
                        static_cast<unsigned long long>(c), static_cast<unsigned long long>(FLOATS),
                        100.0 * static_cast<double>(c) / static_cast<double>(FLOATS),
                        static_cast<unsigned long long>(differences.load()), seconds());
            std::fflush(stdout);
        }
    }
    for (std::thread& w : workers) w.join();
    const uint64_t wrong = differences;
    std::printf("%llu floats checked, %llu differences, %.0f s\n", static_cast<unsigned long long>(checked.load()),
                static_cast<unsigned long long>(wrong), seconds());
    return wrong == 0 ? 0 : 1;
}
