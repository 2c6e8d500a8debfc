// Program entry.
#include "app/ProgramEntry.h"
#include "platform/HeapThresholds.h"

int main(int argc, char **argv)
{
    // Before anything is allocated.
    SetProgramHeapThresholds();
    return RunTarnwick(argc, argv);
}
