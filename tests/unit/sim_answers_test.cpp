// tornix-sim's answers as an independent master sees them: libmodbus's RTU master sends raw
// frames to the real program on its pseudo-terminal and reads the raw replies.
#include "helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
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
    std::string reply;
    const char *thenRequest;
    std::string thenReply;
    const char *silent;
};

// A hostile slave's reply to a read from HEAD on: the unit, the function, a byte count of 250
// (0xFA), and the data bytes that HEAD gives after it, the rest of the 250 zero.
static std::string over_long(const std::string &head)
{
    return head + std::string(2 * (3 + 250) - head.size(), '0');
}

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
    {"long: a read gets a byte count of 250 and as many bytes, the registers from its address on",
     "register.ini",
     {"--fault", "long 1 at 0x3100", "--set", "fault-code=3", "--set", "torque=0x1234"},
     "070331000001",
     over_long("0703FA000300001234"),
     "070331000001",
     "0703020003",
     ""},
    {"long: the bits from the address on, for a coil read",
     "coil.ini",
     {"--fault", "long", "--set", "coil:0x0012=1"},
     "030100100001",
     over_long("0301FA04"),
     "030100100001",
     "03010100",
     ""},
    {"long waits for a read: a write before it is answered as ever",
     "register.ini",
     {"--fault", "long"},
     "070620010960",
     "070620010960",
     "070320010001",
     over_long("0703FA0960"),
     ""},
    {"trickle: a read's reply byte by byte, over-long as long's",
     "register.ini",
     {"--fault", "trickle 1 ms 1", "--set", "fault-code=3"},
     "070331000001",
     over_long("0703FA0003"),
     "070331000001",
     "0703020003",
     ""},
    {"trickle: a write's reply is its echo, byte by byte",
     "register.ini",
     {"--fault", "trickle 1 ms 20"},
     "070620010960",
     "070620010960",
     "070320010001",
     "0703020960",
     ""},
    {"echo: a register write is done as asked, its echo has the lowest bit flipped",
     "register.ini",
     {"--fault", "echo"},
     "070620000001",
     "070620000000",
     "070320000001",
     "0703020001",
     ""},
    {"echo: a coil's 0xFF00 comes back as 0x0000, and the coil is on",
     "coil.ini",
     {"--fault", "echo"},
     "03050001FF00",
     "030500010000",
     "030100010001",
     "03010101",
     ""},
    {"echo: a coil's 0x0000 comes back as 0xFF00",
     "coil.ini",
     {"--fault", "echo"},
     "030500020000",
     "03050002FF00",
     "030100020001",
     "03010100",
     ""},
    {"echo: a write of one register by function 16 echoes another quantity",
     "register.ini",
     {"--fault", "echo"},
     "071020010001020960",
     "071020010000",
     "070320010001",
     "0703020960",
     ""},
    {"echo: a write of one coil by function 15 echoes another quantity",
     "coil.ini",
     {"--fault", "echo"},
     "030F0001000101"
     "01",
     "030F00010000",
     "030100010001",
     "03010101",
     ""},
    {"a direction word alone runs nothing",
     "direction.ini",
     {},
     "0706091C0001",
     "0706091C0001",
     "070321030002",
     "07030400000000",
     "run reverse"},
    {"--set of a user value in two registers, low word first; --strict names both and no third",
     "direction.ini",
     {"--strict", "--set", "power=-2"},
     "070433000002",
     "070404FFFEFFFF",
     "070433000003",
     "078402",
     ""},
    {"a run word before the start sequence is ignored, and the state word does not match",
     "sequence.ini",
     {"--accel", "0"},
     "07060000047F",
     "07060000047F",
     "070300030001",
     "0703020000",
     "run forward"},
    {"--model automationdirect-gs2 --strict: its run register runs, its monitor block answers "
     "though the file names none of it",
     "register.ini",
     {"--model", "automationdirect-gs2", "--strict"},
     "0706091B0001",
     "0706091B0001",
     "070321000008",
     "070310000000030000000000190C2600000000",
     ""},
    {"echo waits for a write: a read before it is answered as ever",
     "register.ini",
     {"--fault", "echo", "--set", "fault-code=3"},
     "070331000001",
     "0703020003",
     "070620000002",
     "070620000003",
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

// The real sim on its link, and libmodbus's RTU master on the other end of the line.
class SimLine : public ::testing::Test {
  protected:
    std::string link = temp_dir() + "/answers-tty";
    std::string log = temp_dir() + "/answers.out";
    pid_t sim = -1;
    modbus_t *ctx = nullptr;

    // The sim for FIXTURE with OPTIONS, and the master talking to UNIT.
    void start_sim(const char *fixture, const std::vector<std::string> &options, int unit)
    {
        std::vector<std::string> args = {TORNIX_SIM_BIN, "-v", "--link", link};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(make_config(fixture, link));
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
        ASSERT_EQ(modbus_set_slave(ctx, unit), 0);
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

    // REQUEST (hex without its CRC) goes on the line; the master does not wait for a reply.
    bool send(const std::string &request)
    {
        const std::vector<uint8_t> bytes = from_hex(request);
        return modbus_send_raw_request(ctx, bytes.data(), static_cast<int>(bytes.size())) >= 0;
    }

    // The reply to REQUEST in hex without its CRC, "" for none.
    std::string exchange(const std::string &request)
    {
        if (!send(request))
            return "send failed: " + std::string(modbus_strerror(errno));
        return confirmation();
    }

    // The next reply on the line, as exchange() gives it.
    std::string confirmation()
    {
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx, reply);
        if (n < 0 && errno == ETIMEDOUT)
            return "";
        if (n < 0)
            return "receive failed: " + std::string(modbus_strerror(errno));
        return to_hex(reply, n - 2);
    }

    // Every byte that comes, in hex, until the line has been quiet for QUIET_MS; five seconds
    // at most.
    std::string bytes_until_quiet(int quietMs)
    {
        std::string got;
        pollfd fd = {modbus_get_socket(ctx), POLLIN, 0};
        for (int waited = 0; waited < 5000 && poll(&fd, 1, quietMs) > 0; waited += quietMs) {
            uint8_t buffer[512];
            const ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got += to_hex(buffer, static_cast<int>(n));
        }
        return got;
    }
};

// The CRC of a frame given in hex, appended: a whole frame as the line carries it.
static std::string with_crc(const std::string &frame)
{
    std::vector<uint8_t> bytes = from_hex(frame);
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    return to_hex(bytes.data(), static_cast<int>(bytes.size()));
}

static int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static void sleep_ms(int ms)
{
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

class SimAnswers : public SimLine, public ::testing::WithParamInterface<answer_case_t> {
  protected:
    void SetUp() override
    {
        const answer_case_t &c = GetParam();
        // The second exchange is always with the sim's own unit.
        start_sim(c.fixture, c.options, from_hex(c.thenRequest).at(0));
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

// A trickle that the master talks over: the bytes sent so far, then the whole answer to the new
// request, and the sim says how far it got.
TEST_F(SimLine, TrickleCutByTheNextRequest)
{
    start_sim("register.ini", {"--fault", "trickle 1 ms 100", "--set", "fault-code=3"}, 7);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(send("070331000001"));
    sleep_ms(250);
    ASSERT_TRUE(send("070331000001"));
    const std::string got = bytes_until_quiet(300);
    const std::string answer = with_crc("0703020003");
    ASSERT_GT(got.size(), answer.size()) << got;
    const std::string cut = got.substr(0, got.size() - answer.size());
    EXPECT_EQ(got.substr(cut.size()), answer) << got;
    EXPECT_EQ(with_crc(over_long("0703FA0003")).compare(0, cut.size(), cut), 0) << got;
    const std::string line =
        "trickle reply cut after " + std::to_string(cut.size() / 2) + " of 255 bytes\n";
    EXPECT_NE(read_file(log).find(line), std::string::npos) << read_file(log);
}

// A late request holds up those behind it: the three replies come in the order of their
// requests, the first one late and the others right after it, and the write behind the late
// read is done after it.
TEST_F(SimLine, LateRepliesInOrder)
{
    start_sim("register.ini", {"--fault", "late 1 at 0x3100 ms 300", "--set", "fault-code=3"}, 7);
    ASSERT_FALSE(HasFatalFailure());
    modbus_set_response_timeout(ctx, 1, 0);
    const int64_t start = now_ms();
    ASSERT_TRUE(send("070331000001"));
    ASSERT_TRUE(send("070620010960"));
    ASSERT_TRUE(send("070320010001"));
    EXPECT_EQ(confirmation(), "0703020003");
    const int64_t first = now_ms() - start;
    EXPECT_EQ(confirmation(), "070620010960");
    EXPECT_EQ(confirmation(), "0703020960");
    const int64_t last = now_ms() - start;
    EXPECT_GE(first, 300);
    EXPECT_LT(last - first, 100);
    const std::string printed = read_file(log);
    EXPECT_NE(printed.find("fault late 0x03 0x3100 (count 1)\nlate reply sent\n"),
              std::string::npos)
        << printed;
}

// Several exchanges in order, each with its reply, and a line that the sim must have printed.
struct script_case_t {
    const char *what;
    const char *fixture;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> exchanges;
    const char *printed;
    const char *silent;
};

static const script_case_t scriptCases[] = {
    {"speed, run and reverse direction in one write: the output speed in two registers, signed",
     "direction.ini",
     {"--accel", "0"},
     {{"0710091A0003060FA000010001", "0710091A0003"}, {"070321030002", "070304FFDB6100"}},
     "run reverse\n",
     "run stop"},
    {"the start sequence, then the run word: the state word matches, a negative speed word runs "
     "reverse",
     "sequence.ini",
     {"--accel", "0"},
     {{"07060001B1E0", "07060001B1E0"},
      {"070600000476", "070600000476"},
      {"070600000477", "070600000477"},
      {"07060000047F", "07060000047F"},
      {"070300030002", "0703040007B1E0"}},
     "run reverse\n",
     "run forward"},
    {"action coils: reverse ON runs reverse, forward OFF changes nothing, stop ON stops",
     "actions.ini",
     {"--accel", "0", "--strict"},
     {{"070602010FA0", "070602010FA0"},
      {"0705004AFF00", "0705004AFF00"},
      {"070500490000", "070500490000"},
      {"070400000001", "0704020FA0"},
      {"0705004BFF00", "0705004BFF00"},
      {"070400000001", "0704020000"},
      {"070100000001", "078102"}},
     "run reverse\n",
     "run forward"},
};

static void PrintTo(const script_case_t &c, std::ostream *os)
{
    *os << c.what;
}

class SimScripts : public SimLine, public ::testing::WithParamInterface<script_case_t> {
  protected:
    void SetUp() override
    {
        const script_case_t &c = GetParam();
        start_sim(c.fixture, c.options, from_hex(c.exchanges[0].first).at(0));
    }
};

TEST_P(SimScripts, InOrder)
{
    const script_case_t &c = GetParam();
    for (const auto &exchange_case : c.exchanges)
        EXPECT_EQ(exchange(exchange_case.first), lower(exchange_case.second))
            << c.what << ": " << exchange_case.first;
    const std::string printed = read_file(log);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.what << "\n" << printed;
    EXPECT_EQ(printed.find(c.silent), std::string::npos) << c.what << "\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(Cases, SimScripts, ::testing::ValuesIn(scriptCases));
