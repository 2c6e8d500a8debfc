#pragma once
// Silences the exception filter for the life of the guard: saves
// SuppressErrorReports, sets it, and puts the saved value back on every way
// out (return or exception), so a guard inside a guarded region leaves the
// flag set.

#include "common/ProgramGlobals.h"

class SuppressErrorReportsGuard {
public:
    SuppressErrorReportsGuard() : m_saved(SuppressErrorReports) { SuppressErrorReports = true; }
    ~SuppressErrorReportsGuard() { SuppressErrorReports = m_saved; }
    SuppressErrorReportsGuard(const SuppressErrorReportsGuard &) = delete;
    SuppressErrorReportsGuard &operator=(const SuppressErrorReportsGuard &) = delete;

private:
    bool m_saved;
};
