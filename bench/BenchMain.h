#pragma once
// The main of a benchmark program that needs widgets: an offscreen
// application unless QT_QPA_PLATFORM says otherwise. setUp runs before the
// benchmarks (data built ahead of timing), tearDown after them while the
// application still stands.
#include "platform/HeapThresholds.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

inline int RunWidgetBenchmarks(int argc, char **argv, const std::function<void()> &setUp = {},
                               const std::function<void()> &tearDown = {})
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (setUp)
        setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tearDown)
        tearDown();
    return 0;
}
