/*
 * Runs the program once with -h, expecting status 0 and usage text.
 */
#include "helpers.h"

#include <gtest/gtest.h>

TEST(Program, HelpExitsZero)
{
    const run_result_t r = run_program({TORNIX_BIN, "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
}
