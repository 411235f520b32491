// The read pass's plan: which requests read which values, free of the line.
#include "hy-frame.h"
#include "read-plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// Plans are compared as text: a test builds values with value() or read_values(), hands them to
// plan_reads() with a block limit, and plan_text() turns the result into one string per request
// while checking how requests and values fit together. Later steps change a plan with
// split_request() and print it again, so those checks run after each split too. R and S stand for
// the two values that are not numbered user values, and plan_text() prints them as letters.
static const int R = readRpmOut, S = readState;

// A request as "function@address+count:who,who", "-" for one of no request.
static std::vector<std::string> plan_text(const read_plan_t &plan)
{
    std::vector<std::string> text;
    // Index at which the next request's values must begin. Requests own consecutive slices of
    // plan.values: with slices of 1, 3 and 1 values, firstValue must be 0, 1 and 4.
    int next = 0;
    for (const read_request_t &r : plan.requests) {
        EXPECT_EQ(r.firstValue, next) << "the values lie in the requests' order";
        next += r.valueCount;
        // Room for the widest head: 11 characters for each of two ints, 8 hex digits and 5 fixed
        // characters make 35, plus the terminator.
        char head[48];
        if (r.noRequest)
            snprintf(head, sizeof head, "-:");
        else
            snprintf(head, sizeof head, "%d@0x%04X+%d:", r.function, r.address, r.count);
        std::string line = head;
        for (int i = r.firstValue; i < r.firstValue + r.valueCount; i++) {
            const read_value_t &v = plan.values[i];
            line +=
                (i > r.firstValue ? "," : "") + std::string(v.who == R   ? "R"
                                                            : v.who == S ? "S"
                                                                         : std::to_string(v.who));
            // A value must lie wholly within its request. A pair at 0x0302 fits 0x0300+4, since
            // 0x0304 is the end of both, but not 0x0300+3. A request that is never sent has no
            // range to compare.
            EXPECT_TRUE(r.noRequest || (v.function == r.function && v.address >= r.address &&
                                        v.address + v.count <= r.address + r.count))
                << line << ": a value outside its request";
        }
        text.push_back(line);
    }
    // Together with the running check above, this shows that the slices cover plan.values without
    // gap, overlap or leftover.
    EXPECT_EQ(next, plan.values.size());
    return text;
}

// The count defaults to one register or bit; a 32-bit pair passes 2.
static read_value_t value(int who, int function, int address, int count = 1)
{
    return {who, function, address, count, false};
}

// With a limit of 0, values share a request only if one of them already spans the others, and
// requests keep the order in which the values first need them. With a positive limit, neighbours
// and gaps are joined, rpm-out's request leads and the rest are sorted by function and address.
TEST(ReadPlan, GroupsTheValuesIntoRequests)
{
    struct row_t {
        const char *what;
        // The largest span of a request, counted from its first address to its last, gaps
        // included. With 4, 0x0010 and 0x0013 fit exactly; 0x0014 would make 5 and so opens the
        // next request.
        int blocks;
        // The order matters: inside a request, values are expected in the order given here, not by
        // address.
        QVector<read_value_t> values;
        std::vector<std::string> requests;
    };
    // clang-format off
    const row_t rows[] = {
        {"one request per value, in the values' order", 0,
         {value(R, 3, 0x2000), value(0, 4, 0x0010), value(1, 3, 0x0005), value(2, 1, 0x0005)},
         {"3@0x2000+1:R", "4@0x0010+1:0", "3@0x0005+1:1", "1@0x0005+1:2"}},
        {"the bits of one status word: one request", 0,
         {value(R, 3, 0x2000), value(0, 3, 0x0200), value(1, 3, 0x0201), value(2, 3, 0x0200),
          value(3, 3, 0x0200)},
         {"3@0x2000+1:R", "3@0x0200+1:0,2,3", "3@0x0201+1:1"}},
        {"one address by four functions: four requests", 0,
         {value(R, 3, 0x0200), value(0, 4, 0x0200), value(1, 1, 0x0200), value(2, 2, 0x0200)},
         {"3@0x0200+1:R", "4@0x0200+1:0", "1@0x0200+1:1", "2@0x0200+1:2"}},
        {"rpm-out, the state word and a value of one register", 0,
         {value(R, 3, 0x2000), value(S, 3, 0x2000), value(0, 3, 0x2000)},
         {"3@0x2000+1:R,S,0"}},
        {"a register inside a 32-bit pair read before it", 0,
         {value(R, 3, 0x2000, 2), value(0, 3, 0x2001), value(1, 3, 0x2000), value(2, 3, 0x2002)},
         {"3@0x2000+2:R,0,1", "3@0x2002+1:2"}},
        {"a 32-bit pair widens the requests of its two registers into one", 0,
         {value(R, 3, 0x2000), value(0, 3, 0x0301), value(1, 3, 0x0300), value(2, 3, 0x0300, 2)},
         {"3@0x2000+1:R", "3@0x0300+2:0,1,2"}},
        {"two pairs that overlap: two requests", 0,
         {value(R, 3, 0x2000), value(0, 3, 0x0300, 2), value(1, 3, 0x0301, 2)},
         {"3@0x2000+1:R", "3@0x0300+2:0", "3@0x0301+2:1"}},
        {"neighbours in one block, rpm-out among them", 6,
         {value(R, 3, 0x2103), value(0, 3, 0x2100), value(1, 3, 0x2101), value(2, 3, 0x2102),
          value(3, 3, 0x2104), value(4, 3, 0x2105)},
         {"3@0x2100+6:R,0,1,2,3,4"}},
        {"gaps read through, up to the limit", 4,
         {value(R, 3, 0x0010), value(0, 3, 0x0013), value(1, 3, 0x0014), value(2, 3, 0x0017)},
         {"3@0x0010+4:R,0", "3@0x0014+4:1,2"}},
        {"rpm-out's request first, the others by function and address", 2,
         {value(R, 4, 0x0100), value(0, 3, 0x0011), value(1, 3, 0x0010), value(2, 1, 0x0007),
          value(S, 3, 0x0050)},
         {"4@0x0100+1:R", "1@0x0007+1:2", "3@0x0010+2:0,1", "3@0x0050+1:S"}},
        {"functions apart: coils, inputs, holding and input registers", 10,
         {value(R, 3, 0x2000), value(0, 1, 0x0005), value(1, 2, 0x0005), value(2, 3, 0x0005),
          value(3, 4, 0x0005), value(4, 1, 0x0006), value(5, 4, 0x0006)},
         {"3@0x2000+1:R", "1@0x0005+2:0,4", "2@0x0005+1:1", "3@0x0005+1:2", "4@0x0005+2:3,5"}},
        {"a 32-bit pair in a block, the bits of a word beside it", 3,
         {value(R, 3, 0x0300, 2), value(0, 3, 0x0302), value(1, 3, 0x0302), value(2, 3, 0x0303)},
         {"3@0x0300+3:R,0,1", "3@0x0303+1:2"}},
        {"a pair that would cross the limit starts the next block", 3,
         {value(R, 3, 0x0300), value(0, 3, 0x0302, 2)},
         {"3@0x0300+1:R", "3@0x0302+2:0"}},
        {"125 registers in one request at most", 2000,
         {value(R, 3, 0x0000), value(0, 3, 0x007C), value(1, 3, 0x007D), value(2, 3, 0x00F8, 2),
          value(3, 3, 0x00FA)},
         {"3@0x0000+125:R,0", "3@0x007D+125:1,2", "3@0x00FA+1:3"}},
        {"2000 coils or inputs in one request at most", 2000,
         {value(R, 3, 0x2000), value(0, 1, 0x0000), value(1, 1, 0x07CF), value(2, 1, 0x07D0),
          value(3, 2, 0x0000), value(4, 2, 0x07CF)},
         {"3@0x2000+1:R", "1@0x0000+2000:0,1", "1@0x07D0+1:2", "2@0x0000+2000:3,4"}},
    };
    // clang-format on
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(plan_text(plan_reads(r.values, r.blocks)), r.requests);
    }
}

// Whatever the limit, no request holds more than Modbus allows, and rpm-out's goes first.
TEST(ReadPlan, NoRequestPastWhatModbusAllows)
{
    // rpm-out lies far above the generated addresses, so it cannot share a request with them and
    // must be moved to the front by the planner.
    QVector<read_value_t> values = {value(R, 3, 0x2000)};
    for (int a = 0; a < 400; a += 3)
        values.append(value(values.size() - 1, a % 2 ? 3 : 1, a, a % 7 == 0 ? 2 : 1));
    // The smallest limit is 2 because some values are two wide. 125 and 126 lie on either side of
    // the register maximum: at 126 a request for coils may grow to 126, one for registers may not.
    for (int blocks : {2, 7, 125, 126, 1000, 2000}) {
        SCOPED_TRACE(blocks);
        const read_plan_t plan = plan_reads(values, blocks);
        // Grouping must neither drop a value nor add one.
        EXPECT_EQ(plan.values.size(), values.size());
        for (const read_request_t &r : plan.requests)
            EXPECT_LE(r.count, std::min(blocks, r.function == 1 ? maxReadBits : maxReadRegisters))
                << r.function << "@" << r.address;
        EXPECT_EQ(plan.values[plan.requests[0].firstValue].who, R);
    }
}

TEST(ReadPlan, ARefusedBlockIsReadOneByOne)
{
    // Three functions give three requests. Values 1 and 2 share a word and value 3 is a pair, so a
    // split has to keep both of these together.
    const QVector<read_value_t> values = {
        value(R, 3, 0x2103),    value(0, 3, 0x2100), value(1, 3, 0x2102), value(2, 3, 0x2102),
        value(3, 3, 0x2104, 2), value(4, 1, 0x0010), value(5, 1, 0x0012), value(6, 4, 0x0001)};
    read_plan_t plan = plan_reads(values, 8);
    // Fatal, because the splits below pick requests by index. The first spans 0x2100 to 0x2105,
    // six registers, with 0x2101 read though no value wants it.
    ASSERT_EQ(plan_text(plan),
              (std::vector<std::string>{"3@0x2100+6:R,0,1,2,3", "1@0x0010+3:4,5", "4@0x0001+1:6"}));
    // The coils' block, between two others.
    EXPECT_TRUE(split_request(plan, 1));
    EXPECT_EQ(plan_text(plan), (std::vector<std::string>{"3@0x2100+6:R,0,1,2,3", "1@0x0010+1:4",
                                                         "1@0x0012+1:5", "4@0x0001+1:6"}));
    // rpm-out's block: its values as a pass of one request per address reads them, rpm-out
    // first, the bits of one word still in one request, the 32-bit pair in one.
    EXPECT_TRUE(split_request(plan, 0));
    EXPECT_EQ(plan_text(plan), (std::vector<std::string>{
                                   "3@0x2103+1:R", "3@0x2100+1:0", "3@0x2102+1:1,2", "3@0x2104+2:3",
                                   "1@0x0010+1:4", "1@0x0012+1:5", "4@0x0001+1:6"}));
    // No part of it is a block any more: a refusal of one is a failure as any other.
    const std::vector<std::string> split = plan_text(plan);
    // A split that returns false must leave the plan alone, so the number of requests stays the
    // same during the loop; the comparison after it confirms this.
    for (int k = 0; k < plan.requests.size(); k++)
        EXPECT_FALSE(split_request(plan, k)) << k;
    EXPECT_EQ(plan_text(plan), split);
}

TEST(ReadPlan, WhatARequestShowsAndARefusal)
{
    const read_plan_t plan =
        plan_reads({value(R, 3, 0x2000, 2), value(0, 3, 0x0200), value(1, 3, 0x0200),
                    value(2, 3, 0x0300), value(3, 3, 0x0302)},
                   3);
    // Request 0 is two registers for one value, request 1 one register for two values, and request
    // 2 spans the unwanted 0x0301. The answers below depend on these indexes.
    ASSERT_EQ(plan_text(plan),
              (std::vector<std::string>{"3@0x2000+2:R", "3@0x0200+1:0,1", "3@0x0300+3:2,3"}));
    // What counts is the number of values, not of registers: a lone 32-bit pair is not merged,
    // while two bits of one word are, even though such a request cannot be split.
    EXPECT_FALSE(merged_request(plan.requests[0], plan.values));
    EXPECT_TRUE(merged_request(plan.requests[1], plan.values));
    EXPECT_TRUE(merged_request(plan.requests[2], plan.values));

    // An illegal address or value can come from the range asked for, so smaller requests may still
    // succeed. The errors in the second loop do not point at the range.
    for (int error : {EMBXILADD, EMBXILVAL})
        EXPECT_TRUE(refuses_block(error)) << error;
    for (int error : {EMBXILFUN, EMBXSFAIL, EMBXSBUSY, ETIMEDOUT, EMBBADCRC, EIO})
        EXPECT_FALSE(refuses_block(error)) << error;
}

TEST(ReadPlan, TheValuesOfAFile)
{
    main_config_t config;
    config.rpmOut.functionCode = 4;
    config.rpmOut.address = 0x2000;
    config.rpmOut.words = 2;
    config.control.stateAddress = 0x0C81;
    QVector<user_config_t> users(5);
    // Function 6 writes a register, so its value is expected to be read back with function 3.
    const int functions[] = {1, 2, 3, 4, 6};
    for (int i = 0; i < users.size(); i++) {
        users[i].functionCode = functions[i];
        users[i].address = 0x100 + i;
        // Two words are set for every user value, yet the coil and the input are expected with a
        // count of 1: the width applies to registers alone.
        users[i].words = 2;
    }
    EXPECT_EQ(
        plan_text(plan_reads(read_values(config, users, true), 0)),
        (std::vector<std::string>{"4@0x2000+2:R", "3@0x0C81+1:S", "1@0x0100+1:0", "2@0x0101+1:1",
                                  "3@0x0102+2:2", "4@0x0103+2:3", "3@0x0104+2:4"}));
    // The probe shows the values of pins: no state word.
    EXPECT_EQ(plan_text(plan_reads(read_values(config, users, false), 0)).size(), 6u);

    // An HY drive: one word each, the control status by no request.
    config.rs485.protocol = protocolHy;
    // rpmOut.words is still 2 from the first half, so the count of 1 expected below shows that the
    // HY protocol overrides it.
    config.rpmOut.functionCode = hyReadStatus;
    config.rpmOut.address = 1;
    QVector<user_config_t> hy(3);
    const int hyFunctions[] = {hyReadParameter, hyWriteControl, hyReadStatus};
    for (int i = 0; i < hy.size(); i++) {
        hy[i].protocol = protocolHy;
        hy[i].functionCode = hyFunctions[i];
        // The last value repeats rpm-out's function and address and therefore joins its request,
        // giving "R,2" ahead of value 0.
        hy[i].address = i == 2 ? 1 : 5;
        hy[i].words = 2;
    }
    EXPECT_EQ(plan_text(plan_reads(read_values(config, hy, true), 0)),
              (std::vector<std::string>{"4@0x0001+1:R,2", "1@0x0005+1:0", "-:1"}));
}
