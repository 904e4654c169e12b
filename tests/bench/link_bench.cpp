// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-link-bench: round trip of one command/reply exchange between the link
// and zarvo-board-sim over a pseudo-terminal.
//
//   zarvo-link-bench [EXCHANGES]     (default 5000)
//
// Prints the median and 99th percentile of the round trip, and the host's CPU
// time per exchange, against the time the same 16 bytes would take on a real
// 115200-baud line.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QCoreApplication>

#include "bench_stats.h"
#include "board_sim.h"
#include "link/comm_ard.h"
#include "console.h"

namespace {

double cpu_us()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(u.ru_utime) + us(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long exchanges = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
    if (exchanges < 1) {
        std::fprintf(stderr, "usage: zarvo-link-bench [EXCHANGES]\n");
        return 2;
    }

    zarvo_test::BoardSim sim({"--ready-delay", "0", "--rate", "2"});
    if (sim.port.isEmpty()) {
        std::fprintf(stderr, "zarvo-link-bench: the board simulator did not start\n");
        return 1;
    }

    bool is_connected = false;
    QString pan, tilt;
    long updates = 0;
    // The link's console lines are not part of the measurement.
    std::optional<zarvo_test::QuietConsole> quiet(std::in_place);
    ard_connect link(ArdParent{is_connected, pan, tilt, [&] { ++updates; }, {}});
    const bool connected = link.connect(sim.port);
    quiet.reset();
    if (!connected) {
        std::fprintf(stderr, "zarvo-link-bench: cannot connect to %s\n", qPrintable(sim.port));
        return 1;
    }

    // The mount sweeps between two targets, as it would while tracking.
    const QString commands[2] = {"<120,60,1>", "<60,120,2>"};
    for (int i = 0; i < 200; ++i)
        link.runTest(commands[(i / 40) % 2]);

    std::vector<double> us;
    us.reserve(static_cast<size_t>(exchanges));
    const double cpu_before = cpu_us();
    for (long i = 0; i < exchanges; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        link.runTest(commands[(i / 40) % 2]);
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (!is_connected) {
            std::fprintf(stderr, "zarvo-link-bench: connection lost after %ld exchanges\n", i);
            return 1;
        }
    }
    const double cpu_per_exchange = (cpu_us() - cpu_before) / static_cast<double>(exchanges);
    std::sort(us.begin(), us.end());

    // A command such as <120,60,1> and its reply <120,60>: 16 bytes of 10 bits.
    const double wire_us = 16 * 10 / 115200.0 * 1e6;
    std::printf("zarvo-link-bench: %ld exchanges with zarvo-board-sim on %s\n", exchanges, qPrintable(sim.port));
    std::printf("  round trip   median %8.1f us   p99 %8.1f us\n", percentile(us, 0.5), percentile(us, 0.99));
    std::printf("               p90 %.1f us, p95 %.1f us, p99.9 %.1f us, max %.1f us\n", percentile(us, 0.90),
                percentile(us, 0.95), percentile(us, 0.999), us.back());
    std::printf("  host CPU per exchange (user+system) %8.1f us\n", cpu_per_exchange);
    std::printf("  the same 16 bytes on a 115200-baud line: %.0f us\n", wire_us);
    return updates >= exchanges ? 0 : 1;
}
