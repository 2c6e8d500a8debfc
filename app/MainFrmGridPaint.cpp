#include "app/MainFrmGridPaint.h"

#include "app/MainFrm.h"

void InstallGridPaintWiring(MainWindowHooks &) {}
