#include "component.h"
#include "globals.h"

#include <cstdio>

int run_component(const main_config_t &, const QVector<user_config_t> &)
{
    fprintf(stderr, "%s: run mode is not built yet.\n", qPrintable(exeName));
    return -1;
}
