// Program entry.
#include "app/ProgramEntry.h"

int main(int argc, char **argv)
{
    return RunTarnwick(argc, argv);
}
