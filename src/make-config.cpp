/*
 * Writes three texts to standard output: a ready-made configuration, HAL commands that join the
 * component's pins to the panel's, and the XML of the panel itself. The last two take their pin
 * words from the same fixedPins rows and the same user list, so the pins that the HAL text links
 * are the ones the panel's widgets create. A widget's halpin changed in one generator must change
 * in the other too.
 */
#include "make-config.h"
#include "globals.h"
#include "pins.h"
#include "pyvcp-value.h"

#include <QFile>

#include <cstdio>

int make_blank_config()
{
    QFile file(":/configs/blank-config.ini");
    // The path is a Qt resource inside the executable. The message goes to stderr, so redirected
    // output receives no stray text.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "%s: cannot read the built-in blank configuration.\n", qPrintable(exeName));
        return -1;
    }
    const QByteArray text = file.readAll();
    // Copied by length and not through printf, so a percent sign in the template stays as it is.
    fwrite(text.constData(), 1, text.size(), stdout);
    file.close();
    return 0;
}

void make_postgui_config(const main_config_t &config, const QVector<user_config_t> &userConfig)
{
    // The named array owns the bytes that comp points to; a pointer taken from the temporary
    // itself would dangle.
    const QByteArray compText = config.common.componentName.toUtf8();
    const char *comp = compText.constData();

    const fixed_pin_t &rpmOut = fixedPins[PIN_RPM_OUT];
    // With comp "vfd" the link reads: net spindle-rpm-out vfd.spindle.rpm-out => pyvcp.rpm-out.
    printf("# Spindle output speed\nnet spindle-rpm-out %s.%s.%s => %s.%s\n", comp, rpmOut.group,
           rpmOut.word, "pyvcp", rpmOut.word);
    // This command only attaches the panel's LED as a reader, so the signal's source must be
    // linked by another net command.
    printf("net spindle-at-speed <= %s.%s\n", "pyvcp", fixedPins[PIN_AT_SPEED].word);
    puts("\n# Communication");
    for (const int index : {PIN_IS_CONNECTED, PIN_ERROR_COUNT, PIN_LAST_ERROR}) {
        const fixed_pin_t &pin = fixedPins[index];
        printf("net %s-%s %s.%s.%s => %s.%s\n", "pyvcp", pin.word, comp, pin.group, pin.word,
               "pyvcp", pin.word);
    }
    if (fault_reset_configured(config.control)) {
        // A rising edge on the oneshot's input holds its output true for width seconds. Its
        // function runs in servo-thread, which must exist before these commands are executed.
        puts("\n# Fault reset!\n# Because of ordinary button click is too short, it's "
             "necessary\n# to prolong fault reset output in active state for a "
             "while.\nloadrt oneshot names=fault-reset-delay\naddf fault-reset-delay "
             "servo-thread\n# Two seconds delay should be enough.\nsetp fault-reset-delay.width 2");
        const fixed_pin_t &faultReset = fixedPins[PIN_FAULT_RESET];
        // Two signals are needed because the oneshot sits between button and drive: the short one
        // starts it, the long one carries its output to the component.
        printf("net %s-%s %s.%s => fault-reset-delay.in\n", "pyvcp", postguiSignalWords[0], "pyvcp",
               faultReset.word);
        printf("net %s-%s fault-reset-delay.out => %s.%s.%s\n", "pyvcp", postguiSignalWords[1],
               comp, faultReset.group, faultReset.word);
    }
    puts("\n# User parameters");
    for (const user_config_t &user : userConfig) {
        const QByteArray pinText = user.pinName.toUtf8();
        const char *pin = pinText.constData();
        // HAL takes the name as plain text, so it is not passed through pyvcp_value here. For a
        // bit parameter only the pin itself is linked, not its "-not" companion.
        printf("net %s-%s %s.%s.%s => %s.%s\n", "pyvcp", pin, comp, userPinGroup, pin, "pyvcp",
               pin);
    }
}

static bool is_ascii(const QString &text)
{
    for (const QChar c : text) {
        // Tests UTF-16 units; both halves of a surrogate pair lie above 0x7F, so no decoding is
        // needed.
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

void make_pyvcp_config(const QString &panelName, const main_config_t &config,
                       const QVector<user_config_t> &userConfig)
{
    // The panel is UTF-8; a panel of ASCII alone is written as it always was.
    bool ascii = is_ascii(panelName);
    for (const user_config_t &user : userConfig)
        ascii = ascii && is_ascii(user.groupName) && is_ascii(user.pinName);
    // An XML declaration is valid only at the very start of a document, so all names are checked
    // before anything is printed.
    if (!ascii)
        puts("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    printf("<pyvcp>\n<labelframe text=\"%s\">\n\n", pyvcp_value(panelName).constData());
    printf("    <label text=\"Output RPM:\"/>\n    <bar halpin=\"%s\" max_=\"%d\"/>\n\n",
           fixedPins[PIN_RPM_OUT].word, config.common.maxSpeedRpm);
    printf("    <table flexible_rows=\"[1]\" flexible_columns=\"[2]\">\n    <tablerow/>\n        "
           "<label text=\"Spindle at speed\"/>\n        <led halpin=\"%s\" size=\"12\" "
           "on_color=\"green\" off_color=\"red\"/>\n    <tablerow/>\n",
           fixedPins[PIN_AT_SPEED].word);
    // The inner quotes make PyVCP evaluate the text as a Python string, which turns the backslash
    // and n into a line break above the heading.
    puts("        <label text=\"'\\nParameters:'\"/>\n\n    <!-- User parameters start here -->");

    for (const user_config_t &user : userConfig) {
        printf("    <tablerow/>\n        <label text=\"%s\"/>\n",
               pyvcp_value(user.groupName).constData());
        const QByteArray pin = pyvcp_value(user.pinName);
        // Tested before pinType, so a bit parameter gets an LED whatever its pinType says.
        if (is_bit_parameter(user))
            printf("        <led halpin=\"%s\" size=\"12\" on_color=\"yellow\" "
                   "off_color=\"blue\"/>\n",
                   pin.constData());
        else if (user.pinType == pinTypeS32)
            printf("        <s32 halpin=\"%s\"/>\n", pin.constData());
        else if (user.pinType == pinTypeU32)
            printf("        <u32 halpin=\"%s\"/>\n", pin.constData());
        else if (user.pinType == pinTypeFloat)
            printf("        <number halpin=\"%s\" format=\".1f\"/>\n", pin.constData());
    }

    puts("    <!-- User parameters end -->\n\n    <tablerow/>\n        <label "
         "text=\"'\\nRS485:'\"/>");
    printf("    <tablerow/>\n        <label text=\"Is connected\"/>\n        <led halpin=\"%s\" "
           "size=\"12\" on_color=\"green\" off_color=\"red\"/>\n",
           fixedPins[PIN_IS_CONNECTED].word);
    printf("    <tablerow/>\n        <label text=\"Error count\"/>\n        <s32 halpin=\"%s\"/>\n",
           fixedPins[PIN_ERROR_COUNT].word);
    printf("    <tablerow/>\n        <label text=\"Last error\"/>\n        <s32 halpin=\"%s\"/>\n",
           fixedPins[PIN_LAST_ERROR].word);
    puts("    </table>\n");
    // The same condition as in make_postgui_config, so the button and the net command that reads
    // its pin appear together.
    if (fault_reset_configured(config.control))
        printf("    <button>\n        <halpin>\"%s\"</halpin>\n        <text>\"FAULT "
               "RESET\"</text>\n    </button>\n\n",
               fixedPins[PIN_FAULT_RESET].word);
    puts("</labelframe>\n</pyvcp>");
}
