#include "app/MainFrmViewOptions.h"

#include "app/MainFrm.h"

void InstallViewOptionsWiring(MainWindowHooks &) {}
