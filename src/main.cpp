// tornix: a LinuxCNC HAL user-space component that runs a spindle drive over Modbus RTU.
#include "commission.h"
#include "component.h"
#include "config.h"
#include "file-name.h"
#include "globals.h"
#include "load-config.h"
#include "make-config.h"
#include "shared-line.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>

static const char *const programWord = "tornix";
static const char *const programVersion = "0.3.2";

// A refused command line is a failure that scripts must see.
static const int usageStatus = 2;

static const struct option longOptions[] = {
    {"check", no_argument, nullptr, 'c'},
    {"debug", no_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"new", no_argument, nullptr, 'n'},
    {"version", no_argument, nullptr, 'v'},
    {"postgui", no_argument, nullptr, 'P'},
    {"pyvcp", no_argument, nullptr, 'V'},
    {"probe", no_argument, nullptr, 'p'},
    {"scan", no_argument, nullptr, 's'},
    {"scan-addresses", no_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};
static const char *const shortOptions = "cdhnvPVpsa";

static void print_help()
{
    const QByteArray nameText = exeName.toLocal8Bit();
    const char *name = nameText.constData();
    printf("\nUsage:\n\t%s [--debug] [--check|--postgui|--pyvcp] CONFIGFILE\n", name);
    // Several drives on one line, one file and one component each.
    printf("\t%s [--debug] [--check] CONFIGFILE1 CONFIGFILE2 ...\n", name);
    printf("\t%s [--debug] [--probe|--scan|--scan-addresses] CONFIGFILE\n", name);
    printf("\t%s --new\n", name);
    puts("\nKeys:\n\t-c, --check\tCheck config file for errors.\n\t-d, --debug\tEnable debug "
         "mode.\n\t-h, --help\tPrint this help.\n\t-n, --new\tMake a blank config file.\n\t-P, "
         "--postgui\tMake postgui HAL file from existing config file.\n\t-V, --pyvcp\tMake PyVcp "
         "XML file from existing config file.\n\t-v, --version\tPrint program's "
         "version.\n\t-p, --probe\tRead every value once and print it; write nothing.\n\t-s, "
         "--scan\tLook for the drive at every unit address, rate and parity.\n\t-a, "
         "--scan-addresses\tLook for the drive at every unit address, at the file's rate and "
         "parity.\n\tCONFIGFILE\tPlain text INI file.");
    puts("\nDescription:\n\tA LinuxCNC HAL user-space component that runs a spindle's "
         "variable-frequency\n\tdrive as a Modbus RTU master on an RS485 line: it writes speed and "
         "run "
         "commands,\n\treads drive registers into HAL pins and reconnects after listed line "
         "errors.");
    printf("\nExamples:\n\t%s --new > config.ini\n\t%s --check config.ini\n\t%s --postgui "
           "config.ini > postgui.hal\n\t%s --pyvcp config.ini > my-pyvcp-panel.xml\n\t%s "
           "--probe config.ini\n\t%s --scan config.ini\n\t%s config.ini\n",
           name, name, name, name, name, name, name);
}

static void print_version()
{
    printf("%s %s\n", programWord, programVersion);
    puts("Sources: published with the program under the GNU GPL, version 2 or later.");
    puts("Written by the tornix developers.");
}

static int usage_error(const char *what)
{
    fprintf(stderr, "%s! Type '%s -h' for help.\n", what, qPrintable(exeName));
    return usageStatus;
}

// A mode that writes a file to standard output fails when the file did not get out whole (a
// full disk): RESULT of the mode, or -1 with one line that names the error.
static int output_written(int result)
{
    // A write that failed earlier left its errno; a later flush of nothing does not change it.
    if (fflush(stdout) == 0 && !ferror(stdout))
        return result;
    const int error = errno != 0 ? errno : EIO;
    fprintf(stderr, "%s: cannot write the output: %s\n", qPrintable(exeName), strerror(error));
    return -1;
}

// Check or run mode for the COUNT drives of FILES on one line, in the order of the files.
static int run_line(int count, char *files[])
{
    QVector<main_config_t> configs(count);
    QVector<QVector<user_config_t>> userConfigs(count);
    for (int i = 0; i < count; i++) {
        if (checkFlag)
            printf("\n=== %s ===\n", files[i]);
        if (load_config(file_name_from_bytes(files[i]), configs[i], userConfigs[i]) < 0)
            return -1;
    }
    if (check_shared_line(files, configs) < 0)
        return -1;
    if (checkFlag) {
        printf("\n--- One line, %d drives: OK ---\n", count);
        return output_written(0);
    }
    return run_components(configs, userConfigs);
}

int main(int argc, char *argv[])
{
    checkFlag = 0;
    debugFlag = 0;
    exitFlag = 0;
    okCounter = 0;
    serialDeviceIsOpened = 0;
    take_signals();

    if (argc > 0 && argv[0])
        exeName = QFileInfo(QString::fromUtf8(argv[0])).fileName();

    int newFlag = 0, postguiFlag = 0, pyvcpFlag = 0, probeFlag = 0, scanFlag = 0, keyCount = 0;
    bool scanFileFormatOnly = false;
    int key;
    while ((key = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
        switch (key) {
        case 'c':
            checkFlag = 1;
            keyCount++;
            break;
        case 'd':
            debugFlag = 1;
            break;
        case 'n':
            newFlag = 1;
            keyCount++;
            break;
        case 'P':
            postguiFlag = 1;
            keyCount++;
            break;
        case 'V':
            pyvcpFlag = 1;
            keyCount++;
            break;
        case 'p':
            probeFlag = 1;
            keyCount++;
            break;
        case 's':
        case 'a':
            scanFlag = 1;
            scanFileFormatOnly = key == 'a';
            keyCount++;
            break;
        case 'h':
            print_help();
            return 0;
        case 'v':
            print_version();
            return 0;
        default:
            return usage_error("Arguments are wrong");
        }
    }

    if (keyCount > 0)
        release_signals();
    if (keyCount >= 2)
        return usage_error("Too many keys");
    if (newFlag)
        return output_written(make_blank_config() < 0 ? -1 : 0);
    if (optind == argc)
        return usage_error("File name is missing");
    // Several files are several drives of one line: only check and run mode take them.
    if (argc - optind >= 2 && (postguiFlag || pyvcpFlag || probeFlag || scanFlag))
        return usage_error("Too many arguments");
    if (argc - optind >= 2)
        return run_line(argc - optind, argv + optind);

    // Whatever bytes the name holds, the loader opens that very file and prints them.
    const QString fileName = file_name_from_bytes(argv[optind]);
    main_config_t config;
    QVector<user_config_t> userConfig;
    if (load_config(fileName, config, userConfig) < 0)
        return -1;

    if (checkFlag)
        return output_written(0);
    if (postguiFlag) {
        make_postgui_config(config, userConfig);
        return output_written(0);
    }
    if (pyvcpFlag) {
        make_pyvcp_config(QFileInfo(fileName).baseName(), config, userConfig);
        return output_written(0);
    }
    if (probeFlag)
        return probe_drive(config, userConfig);
    if (scanFlag)
        return scan_drive(fileName, config, scanFileFormatOnly);
    return run_component(config, userConfig);
}
