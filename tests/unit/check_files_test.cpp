// Check mode on whole files: every NAME.err in fixtures/check, with NAME.out beside it, is what
// `tornix --check NAME.ini` writes on a machine without the serial devices the files name;
// NAME.ini itself may be missing on purpose.
#include "helpers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

TEST(CheckFiles, GoldenOutputs)
{
    const std::string dir = FIXTURES_DIR "/check";
    // File names in the messages are as given, so the program runs beside the files.
    ASSERT_EQ(chdir(dir.c_str()), 0);

    std::vector<std::string> names;
    DIR *folder = opendir(".");
    ASSERT_NE(folder, nullptr);
    while (const dirent *entry = readdir(folder)) {
        const std::string file = entry->d_name;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".err") == 0)
            names.push_back(file.substr(0, file.size() - 4));
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 6u);

    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(access((name + ".out").c_str(), R_OK), 0);
        const std::string golden = read_file(name + ".err");
        // Warnings alone leave the file accepted.
        bool refused = false;
        std::istringstream lines(golden);
        for (std::string line; std::getline(lines, line);)
            refused = refused || line.rfind("[RS485]:SerialDevice - warning: ", 0) != 0;
        const run_result_t r = run_program({TORNIX_BIN, "--check", name + ".ini"});
        EXPECT_EQ(r.out, read_file(name + ".out"));
        EXPECT_EQ(r.err, warnings_here(golden));
        EXPECT_EQ(r.status, refused ? 255 : 0);
    }
}
