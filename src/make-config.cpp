#include "make-config.h"
#include "globals.h"

#include <cstdio>
#include <cstdlib>

// Placeholders until the generators are written: they must not look like success.
static void not_built(const char *mode)
{
    fprintf(stderr, "%s: %s is not built yet.\n", qPrintable(exeName), mode);
    exit(1);
}

int make_blank_config()
{
    not_built("--new");
    return -1;
}

void make_postgui_config(const main_config_t &, const QVector<user_config_t> &)
{
    not_built("--postgui");
}

void make_pyvcp_config(const QString &, const main_config_t &, const QVector<user_config_t> &)
{
    not_built("--pyvcp");
}
