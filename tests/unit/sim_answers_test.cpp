// tornix-sim's answers as an independent master sees them: libmodbus's RTU master sends raw
// frames to the real program on its pseudo-terminal and reads the raw replies.
#include "helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <modbus.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One exchange and what follows it, the second with the sim's own unit. Frames are hex without the
// CRC, which libmodbus adds to a request and which is cut off a reply; an empty reply is none at
// all. SILENT is a line that the sim must not have printed once both exchanges are done (empty: no
// such check).
struct answer_case_t {
    const char *what;
    const char *fixture;
    std::vector<std::string> options;
    const char *request;
    const char *reply;
    const char *thenRequest;
    const char *thenReply;
    const char *silent;
};

static const answer_case_t answerCases[] = {
    {"a request for another unit, then one for its own: only its own is answered",
     "register.ini",
     {"--set", "fault-code=3"},
     "080331000001",
     "",
     "070331000001",
     "0703020003",
     ""},
    {"another unit's write is not carried out",
     "register.ini",
     {},
     "080620000001",
     "",
     "070320000001",
     "0703020000",
     "run forward"},
    {"a function 16 whose byte count lies: exception 3, no register, no spindle",
     "register.ini",
     {},
     "07102000000104"
     "00010002",
     "079003",
     "070320000001",
     "0703020000",
     "run forward"},
    {"a function 15 whose byte count lies: exception 3, the trip stays",
     "coil.ini",
     {"--trip", "9", "--fault-param", "reg:0x3100"},
     "030F000300010201"
     "00",
     "038F03",
     "030331000001",
     "0303020009",
     "trip cleared"},
    {"an unknown function: exception 1",
     "register.ini",
     {},
     "07410000",
     "07C101",
     "070331000001",
     "0703020000",
     ""},
    {"--strict: a register that the configuration lacks gets exception 2",
     "register.ini",
     {"--strict"},
     "070332000001",
     "078302",
     "070331000001",
     "0703020000",
     ""},
    {"--strict: a read running past the configured registers gets exception 2",
     "register.ini",
     {"--strict"},
     "070331000005",
     "078302",
     "070331000004",
     "0703080000000000000000",
     ""},
    {"--strict: a write outside the configuration changes nothing",
     "register.ini",
     {"--strict"},
     "070620050001",
     "078602",
     "070320000002",
     "07030400000000",
     "write register"},
    {"--strict: a coil that the configuration lacks gets exception 2",
     "coil.ini",
     {"--strict"},
     "030100200001",
     "038102",
     "030100010003",
     "03010100",
     ""},
    {"an input register set by --set, read by function 4",
     "register.ini",
     {"--set", "input:0x3200=0x1234"},
     "070432000001",
     "0704021234",
     "070332000001",
     "0703020000",
     ""},
    {"a discrete input set by --set, read by function 2",
     "register.ini",
     {"--set", "discrete:0x0020=TRUE"},
     "070200200002",
     "07020101",
     "070100200001",
     "07010100",
     ""},
    // input.ini needs the loader's rows for FunctionCode 2 and 4, Signed and FaultResetAddress.
    {"rpm-out by function 4, signed: reverse reads negative",
     "input.ini",
     {"--strict", "--accel", "0"},
     "0710200000020400021388",
     "071020000002",
     "070430050001",
     "070402EC78",
     ""},
    {"a reset word at FaultResetAddress clears a trip",
     "input.ini",
     {"--trip", "9", "--fault-param", "temperature"},
     "070620020007",
     "070620020007",
     "070431000001",
     "0704020000",
     ""},
    {"with FaultResetAddress, the reset word at the command word clears nothing",
     "input.ini",
     {"--trip", "9", "--fault-param", "temperature"},
     "070620000007",
     "070620000007",
     "070431000001",
     "0704020009",
     "trip cleared"},
    {"--strict: a discrete input of the configuration exists, its neighbour does not",
     "input.ini",
     {"--strict", "--set", "ready=1"},
     "070200200001",
     "07020101",
     "070200210001",
     "078202",
     ""},
};

// The case by its words in a failure message.
static void PrintTo(const answer_case_t &c, std::ostream *os)
{
    *os << c.what;
}

static std::string to_hex(const uint8_t *bytes, int length)
{
    return hex(std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length)));
}

static std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

static std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(tolower(c));
    return text;
}

// The fixture with its component name and device filled in.
static std::string make_config(const std::string &fixture, const std::string &link)
{
    std::string text = read_file(std::string(FIXTURES_DIR) + "/e2e/" + fixture);
    const auto fill = [&text](const std::string &from, const std::string &to) {
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    };
    fill("@COMP@", "answers");
    fill("@DEVICE@", link);
    return write_temp_file("answers-" + fixture, text);
}

static bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class SimAnswers : public ::testing::TestWithParam<answer_case_t> {
  protected:
    std::string link = temp_dir() + "/answers-tty";
    std::string log = temp_dir() + "/answers.out";
    pid_t sim = -1;
    modbus_t *ctx = nullptr;

    void SetUp() override
    {
        const answer_case_t &c = GetParam();
        std::vector<std::string> args = {TORNIX_SIM_BIN, "-v", "--link", link};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(make_config(c.fixture, link));
        fflush(stdout);
        sim = fork();
        ASSERT_GE(sim, 0);
        if (sim == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Up once its link is there; bounded, so that a sim that never comes fails here.
        for (int i = 0; i < 500 && !exists(link); i++) {
            const timespec pause = {0, 10000000};
            nanosleep(&pause, nullptr);
        }
        ASSERT_TRUE(exists(link)) << "tornix-sim did not come up: " << read_file(log);
        ctx = modbus_new_rtu(link.c_str(), 115200, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        // The second exchange is always with the sim's own unit.
        ASSERT_EQ(modbus_set_slave(ctx, from_hex(c.thenRequest).at(0)), 0);
        // Long enough for a sim on a busy machine; a request that gets no reply waits it out.
        modbus_set_response_timeout(ctx, 0, 300000);
        ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    }

    void TearDown() override
    {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        if (sim > 0) {
            kill(sim, SIGTERM);
            int status = 0;
            waitpid(sim, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // The reply to REQUEST in hex without its CRC, "" for none.
    std::string exchange(const std::string &request)
    {
        const std::vector<uint8_t> bytes = from_hex(request);
        if (modbus_send_raw_request(ctx, bytes.data(), static_cast<int>(bytes.size())) < 0)
            return "send failed: " + std::string(modbus_strerror(errno));
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx, reply);
        if (n < 0 && errno == ETIMEDOUT)
            return "";
        if (n < 0)
            return "receive failed: " + std::string(modbus_strerror(errno));
        return to_hex(reply, n - 2);
    }
};

TEST_P(SimAnswers, AsADrive)
{
    const answer_case_t &c = GetParam();
    EXPECT_EQ(exchange(c.request), lower(c.reply)) << c.what;
    EXPECT_EQ(exchange(c.thenRequest), lower(c.thenReply)) << c.what;
    const std::string printed = read_file(log);
    if (*c.silent) {
        EXPECT_EQ(printed.find(c.silent), std::string::npos) << c.what << "\n" << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimAnswers, ::testing::ValuesIn(answerCases));
