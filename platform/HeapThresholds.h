#pragma once
// The program's heap thresholds, set once at program start before anything
// is allocated.

// Keeps blocks below 32 MB in the heap and lets the heap keep up to 64 MB
// free at its top. Qt's PDF engine compresses every page through two
// 16 MB buffers of its own; with glibc's moving thresholds the second buffer
// takes the free top past the trim threshold, so every page handed the top
// back and faulted it in again (some 36 page faults a page).
void SetProgramHeapThresholds();
