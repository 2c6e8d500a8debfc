#pragma once
// Timing of a measured case against its plain counterpart, both timed by hand
// inside one benchmark loop, reported per iteration with their ratio.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <functional>
#include <string>

inline double Seconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

inline void ReportRatio(benchmark::State &state, const std::string &measuredName, double measured,
                        const std::string &plainName, double plain)
{
    const double n = double(state.iterations());
    state.counters[measuredName] = measured / n;
    state.counters[plainName] = plain / n;
    state.counters["ratio"] = plain > 0 ? measured / plain : 0;
}
