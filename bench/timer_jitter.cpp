// timer_jitter: how late this machine wakes a thread that asks to sleep 1 ms, at real-time
// priority where the process may have it (as the backend's loop thread and the server's device
// threads ask), over a number of seconds. Every margin of the relay is spent against this.
//
//   timer_jitter [--seconds S]
//
// Prints key=value lines: whether the thread ran real-time, the wake-ups, how many came later
// than 1, 2 and 5 ms past their time, the 99th percentile and the latest.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    sched_param param{};
    param.sched_priority = 4;
    const bool realtime = sched_setscheduler(0, SCHED_RR, &param) == 0;

    std::vector<double> lateMs;
    lateMs.reserve(static_cast<size_t>(seconds * 1000) + 1);
    timespec start{}, before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const timespec oneMs{0, 1000000};
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &before);
        nanosleep(&oneMs, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &after);
        const double sleptMs = static_cast<double>(after.tv_sec - before.tv_sec) * 1e3 +
                               static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
        lateMs.push_back(std::max(0.0, sleptMs - 1.0));
        if (static_cast<double>(after.tv_sec - start.tv_sec) +
                static_cast<double>(after.tv_nsec - start.tv_nsec) / 1e9 >=
            seconds)
            break;
    }
    const auto over = [&](double ms) {
        return std::count_if(lateMs.begin(), lateMs.end(), [ms](double v) { return v > ms; });
    };
    std::vector<double> sorted = lateMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("realtime=%d\n", realtime ? 1 : 0);
    std::printf("wakeups=%zu\n", lateMs.size());
    std::printf("late_over_1ms=%ld\n", static_cast<long>(over(1.0)));
    std::printf("late_over_2ms=%ld\n", static_cast<long>(over(2.0)));
    std::printf("late_over_5ms=%ld\n", static_cast<long>(over(5.0)));
    std::printf("late_p99_ms=%.3f\n", sorted[sorted.size() * 99 / 100]);
    std::printf("late_max_ms=%.3f\n", sorted.back());
    return 0;
}
