// Small helpers shared by the test programs.
#ifndef TORNIX_TEST_HELPERS_H
#define TORNIX_TEST_HELPERS_H

#include <string>
#include <vector>

// A file in this test program's own scratch folder, written with TEXT; returns its path.
std::string write_temp_file(const std::string &name, const std::string &text);
std::string read_file(const std::string &path);
// The scratch folder of this test program, made on first use.
std::string temp_dir();

struct run_result_t {
    int status; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a program (argv[0] is its path) with no standard input and waits for it.
run_result_t run_program(const std::vector<std::string> &argv);

struct captured_t {
    std::string out;
    std::string err;
};

// Catches what this process writes to standard output and standard error in between.
void capture_begin();
captured_t capture_end();

// What check mode warns of DEVICE on this machine now: its line when DEVICE does not exist,
// else nothing.
std::string device_warning(const std::string &device);
// A golden standard error of check mode, written for a machine that has none of the devices
// it warns of, as this machine gives it: the warnings of devices that exist here left out.
std::string warnings_here(const std::string &golden);

// The hex of the bytes, two lower-case digits each.
std::string hex(const std::string &bytes);

// The widget attributes of one panel as PyVCP's reader gives them back, one a line:
// "<widget> <key> <type> <value>", a text value as the hex of its UTF-8 bytes.
typedef std::vector<std::string> read_panel_t;

// Runs PyVCP's own attribute reader over the panels, one list of attributes per panel.
std::vector<read_panel_t> pyvcp_read(const std::vector<std::string> &paths);

#endif
