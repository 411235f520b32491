/*
 * Shared plumbing for the tests: scratch files, child processes, captured output and the expected
 * text built from them. File output goes through one scratch folder, which temp_dir() makes on
 * first call and an exit handler removes. run_program() and the capture pair both send descriptors
 * 1 and 2 to files there and read them back with read_file(). pyvcp_read() is built on
 * run_program() and splits the script's output into panels.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string scratchDir;

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

static void remove_scratch_dir()
{
    // FTW_DEPTH visits a folder after its contents, so remove() finds it already empty. FTW_PHYS
    // keeps the walk from following symbolic links out of the scratch folder.
    nftw(scratchDir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_dir()
{
    if (scratchDir.empty()) {
        char pattern[] = "/tmp/tornix-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            abort();
        scratchDir = made;
        // Registered inside the branch, so the handler is added once, and only if there is a
        // folder to remove.
        atexit(remove_scratch_dir);
    }
    return scratchDir;
}

std::string write_temp_file(const std::string &name, const std::string &text)
{
    const std::string path = temp_dir() + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return path;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

static const std::string warningHead = "[RS485]:SerialDevice - warning: ";
static const std::string warningTail = " does not exist now";

std::string device_warning(const std::string &device)
{
    struct stat st;
    if (stat(device.c_str(), &st) == 0)
        return "";
    return warningHead + device + warningTail + "\n";
}

std::string warnings_here(const std::string &golden)
{
    std::istringstream lines(golden);
    std::string here;
    for (std::string line; std::getline(lines, line);) {
        // The size test must come before the tail compare: it keeps line.size() -
        // warningTail.size() from wrapping round, and demands at least one character of device
        // name. With a head of 32 characters and a tail of 19, a line of 63 leaves 12 for the
        // name, enough for /dev/ttyUSB0.
        const bool warning =
            line.compare(0, warningHead.size(), warningHead) == 0 &&
            line.size() > warningHead.size() + warningTail.size() &&
            line.compare(line.size() - warningTail.size(), warningTail.size(), warningTail) == 0;
        if (warning)
            here += device_warning(line.substr(
                warningHead.size(), line.size() - warningHead.size() - warningTail.size()));
        else
            here += line + "\n";
    }
    return here;
}

run_result_t run_program(const std::vector<std::string> &argv)
{
    const std::string outPath = temp_dir() + "/run.out";
    const std::string errPath = temp_dir() + "/run.err";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers, so the child does not
        // delete the scratch folder its parent still uses.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run_result_t result;
    // A child killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(outPath);
    result.err = read_file(errPath);
    return result;
}

// One pair of slots, so captures cannot nest: each capture_begin() needs its capture_end() before
// the next.
static int savedOut = -1;
static int savedErr = -1;

void capture_begin()
{
    // Text still buffered from before would otherwise be written into the capture files.
    fflush(stdout);
    fflush(stderr);
    savedOut = dup(1);
    savedErr = dup(2);
    const int out = open((temp_dir() + "/capture.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((temp_dir() + "/capture.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

captured_t capture_end()
{
    // Flushed while 1 and 2 still lead to the files; after the dup2 calls the last buffered text
    // would miss the capture.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return {read_file(temp_dir() + "/capture.out"), read_file(temp_dir() + "/capture.err")};
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // unsigned char keeps c >> 4 within 0 to 15, even for bytes above 0x7F: 0xA5 gives "a5".
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

static const std::string readerScript = SOURCE_DIR "/tests/unit/pyvcp_values.py";

// Runs PyVCP's own attribute reader over the panels, one list of attributes per panel.
std::vector<read_panel_t> pyvcp_read(const std::vector<std::string> &paths)
{
    std::vector<std::string> argv = {"/usr/bin/python3", readerScript};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const run_result_t run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    // Starts with one open panel, and each "--" line opens another. Two panels, each ended by
    // "--", thus leave three entries, the last one empty and dropped below.
    std::vector<read_panel_t> panels(1);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--")
            panels.emplace_back();
        else
            panels.back().push_back(line);
    }
    panels.pop_back();
    EXPECT_EQ(panels.size(), paths.size());
    // EXPECT_EQ does not stop the test, so the list is cut or padded to let callers index one
    // entry per path even after a failure.
    panels.resize(paths.size());
    return panels;
}
