// Validation of requests before they run, on both platforms: the link
// settings, the scale identifier and every command letter's check and first
// step. Nothing here attaches a link or sends a byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "links/CConnectLine.h"
#include "protocol/CPlat_D.h"
#include "protocol/CPlat_E.h"
#include "protocol/RequestCheck.h"
#include "run/CRequest.h"

namespace {

typedef std::function<void(CRequest&)> Setup;

// One row of a validation table: the command letter, the change made to a request that already
// passes the link and scale checks, and what Prepare must leave behind. Most rows expect a log of
// 1; the 'P', footer and label rows expect 4 to 7.
struct Case {
    const char* what;
    char letter;
    Setup setup;
    ResultCode result;
    int log;         // log after validation
    FirstStep step;  // first step chosen (None after a failure)
};

// A request that passes the link and scale checks: COM3 at 19200 8N1, scale 1.
void MakeValid(CRequest& r, char letter) {
    r.SetAddress("COM3");
    r.scaleId = 1;
    // The letter is set last, but each case's setup runs after MakeValid, so a setup may still
    // override the address or scale.
    r.command = letter;
}

// The lambda captures by value, so it outlives this call. A bound of -1 is the unset value the
// table uses: "index load, first unset" passes -1 as the first bound and expects BAD_INIIDX.
Setup Indices(int32_t first, int32_t last) {
    return [=](CRequest& r) {
        r.firstIndex = first;
        r.lastIndex = last;
    };
}

// Date and time are plain integers read as day-month-year and hour-minute-second. For example,
// 290200 (29 February of year 00) passes, 290201 fails with BAD_DATE, and 126000 has minute 60 and
// fails with BAD_HOUR.
Setup DateTime(int32_t date, int32_t time) {
    return [=](CRequest& r) {
        r.date = date;
        r.time = time;
    };
}

// The string is copied into the lambda, so its bytes live until the setup runs. The size is passed
// explicitly, so every byte counts, including '\r' and '\n'.
Setup Data(const std::string& bytes) {
    return [=](CRequest& r) { r.SetData(bytes.data(), static_cast<int>(bytes.size())); };
}

// Makes n copies of c, 'x' by default. For example, Bytes(10) gives the 10-byte currency text that
// fails where 9 bytes pass.
Setup Bytes(int n, char c = 'x') { return Data(std::string(static_cast<size_t>(n), c)); }

// std::string::copy writes no terminating null. The name's end therefore depends on the state
// ClearFilePath leaves in filePath.
Setup Path(const std::string& path) {
    return [=](CRequest& r) {
        r.ClearFilePath();
        path.copy(r.filePath, path.size());
    };
}

// Runs a and then b on the same request. This is how the 'f' rows get both a slot number and a
// file path.
Setup Both(Setup a, Setup b) {
    return [=](CRequest& r) {
        a(r);
        b(r);
    };
}

// Each field is followed by '*'. For example, Fields(3) is "1*1*1*" and Fields(2, "12") is
// "12*12*".
std::string Fields(int n, const std::string& field = "1") {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += field + "*";
    return s;
}

// Each row is width 'a's ended by '\r'. For example, Lines(10, 56) is 570 bytes, the largest
// footer the platform E table accepts.
std::string Lines(int lines, int width) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += std::string(static_cast<size_t>(width), 'a') + "\r";
    return s;
}

// Leaves the valid request as MakeValid made it.
const Setup kNothing = [](CRequest&) {};

// Cases that read the same on both platforms.
std::vector<Case> CommonCases(const std::string& file, const std::string& missing) {
    // Short names keep each row on one line. Status appears only in the CMD_ENQ row, the one case
    // whose first step is the status poll.
    const FirstStep C = FirstStep::Command, Q = FirstStep::Query, N = FirstStep::None;
    return {
        {"status poll", CMD_ENQ, kNothing, SUCCESS, 1, FirstStep::Status},
        {"wipe recipes", 'A', kNothing, SUCCESS, 1, C},
        {"enter broadcast", 'E', kNothing, SUCCESS, 1, C},
        {"load recipes", 'I', kNothing, SUCCESS, 1, C},
        {"leave broadcast", 'M', kNothing, SUCCESS, 1, C},
        {"recipes in broadcast", 'Q', kNothing, SUCCESS, 1, C},
        {"stamp, date and time unset", 'B', kNothing, SUCCESS, 1, C},
        {"stamp, valid", 'B', DateTime(290200, 235959), SUCCESS, 1, C},
        {"stamp, time only", 'B', DateTime(-1, 120000), BAD_DATE, 1, N},
        {"stamp, 29 February of year 01", 'B', DateTime(290201, -1), BAD_DATE, 1, N},
        {"stamp, hour 24", 'B', DateTime(10107, 240000), BAD_HOUR, 1, N},
        {"clock, minute 60", 'W', DateTime(311299, 126000), BAD_HOUR, 1, N},
        {"clock, 31 April", 'W', DateTime(310407, 120000), BAD_DATE, 1, N},
        {"clock, valid", 'W', DateTime(310807, 0), SUCCESS, 1, C},
        {"index load, first unset", 'U', Indices(-1, 5), BAD_INIIDX, 1, N},
        {"index load, first above last", 'U', Indices(5, 4), BAD_RANGE, 1, N},
        {"totals wipe", 'T', Indices(0, 0), SUCCESS, 1, C},
        {"items wipe, last unset", 'Z', Indices(0, -1), BAD_ENDIDX, 1, N},
        {"'C' indices", 'C', Indices(3, 3), SUCCESS, 1, C},
        {"unload items", 'D', Indices(0, 10), SUCCESS, 1, Q},
        {"unload priced items, range", 'F', Indices(9, 8), BAD_RANGE, 1, N},
        {"totals not zero", 'G', Indices(0, 1), SUCCESS, 1, Q},
        {"totals, first negative", 'R', Indices(-2, 1), BAD_INIIDX, 1, N},
        {"recipes, first 0", 'N', Indices(0, 3), BAD_INIIDX, 1, N},
        {"recipes, first above last", 'N', Indices(5, 4), BAD_RANGE, 1, N},
        {"recipes", 'N', Indices(1, 3), SUCCESS, 1, Q},
        {"keyboard map unload", 'L', kNothing, SUCCESS, 1, Q},
        {"status read", 'S', kNothing, SUCCESS, 1, Q},
        {"version read", 'V', kNothing, SUCCESS, 1, Q},
        {"'H' without a file name", 'H', kNothing, BAD_DATA, 1, N},
        {"'H' with a missing file", 'H', Path(missing), BAD_DATA, 1, N},
        {"'H' with a file", 'H', Path(file), SUCCESS, 1, C},
        {"'Y' with a file", 'Y', Path(file), SUCCESS, 1, C},
        {"'Y' with a missing file", 'Y', Path(missing), BAD_DATA, 1, N},
        {"currency, empty", 'J', kNothing, BAD_DATA, 1, N},
        {"currency, 1 byte", 'J', Bytes(1), SUCCESS, 1, C},
        {"currency, 9 bytes", 'J', Bytes(9), SUCCESS, 1, C},
        {"currency, 10 bytes", 'J', Bytes(10), BAD_DATA, 1, N},
        {"message, empty", 'X', kNothing, SUCCESS, 1, C},
        {"message, 200 bytes", 'X', Bytes(200), SUCCESS, 1, C},
        {"message, 201 bytes", 'X', Bytes(201), BAD_DATA, 1, N},
        {"configuration, 16 bytes", 'P', Bytes(16), BAD_DATA, 4, N},
        {"configuration, 17 bytes", 'P', Bytes(17), SUCCESS, 1, C},
        {"keyboard map, 28 fields", 'K', Data(Fields(28)), SUCCESS, 1, C},
        {"keyboard map, 27 fields", 'K', Data(Fields(27)), BAD_DATA, 1, N},
        {"keyboard map, digits after the last '*'", 'K', Data(Fields(28) + "12"), SUCCESS, 1, C},
        {"keyboard map, five digits", 'O', Data(Fields(30, "12345")), SUCCESS, 1, C},
        {"keyboard map, six digits", 'O', Data(Fields(27) + "123456*"), BAD_DATA, 1, N},
        {"keyboard map, empty field", 'K', Data(Fields(28) + "*"), BAD_DATA, 1, N},
        {"keyboard map, a letter", 'K', Data(Fields(14) + "1a*" + Fields(14)), BAD_DATA, 1, N},
        {"keyboard map, empty", 'O', kNothing, BAD_DATA, 1, N},
        {"unknown letter", 'q', kNothing, BAD_COMMAND, 1, N},
        {"digit", '1', kNothing, BAD_COMMAND, 1, N},
    };
}

// Gives the 'H', 'Y' and 'f' rows a real file and a path that names nothing, both inside a
// temporary folder.
class CheckTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Three bytes are enough for the file rows to pass. The missing path is built from the
        // same folder but never written.
        dir.Write("file.bin", "abc");
        file = dir.File("file.bin");
        missing = dir.File("absent.bin");
    }

    // Runs every case on a fresh machine of the platform and request.
    template <class Machine>
    void Run(const std::vector<Case>& cases, std::function<FirstStep(Machine&)> stepOf) {
        // Each case gets a fresh request and a fresh machine. This keeps err, log, the radio flag
        // and the scan counters from an earlier row out of the next one.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " ('" + std::string(1, c.letter) + "')");
            CRequest r(0);
            MakeValid(r, c.letter);
            c.setup(r);
            Machine m;
            // Prepare's return value, the machine's stored Result and r.err must agree, except
            // that err stays 0 on success. Every row, passing or failing, leaves tip at 10 and stp
            // at 1.
            EXPECT_EQ(c.result, m.Prepare(&r));
            EXPECT_EQ(c.result, m.Result());
            EXPECT_EQ(c.result == SUCCESS ? 0 : c.result, r.err);
            EXPECT_EQ(10, r.tip);
            EXPECT_EQ(1, r.stp);
            EXPECT_EQ(c.log, r.log);
            EXPECT_EQ(c.step, stepOf(m));
        }
    }

    TempDir dir;
    std::string file;
    std::string missing;
};

// The kind of a machine's first state, given its three starting states.
FirstStep StepOf(StateFn first, StateFn command, StateFn query, StateFn status) {
    // Compares the machine's first state function with its three entry states. A null function
    // means validation chose no step. A function that is none of the three fails the test rather
    // than being counted as None quietly.
    if (!first)
        return FirstStep::None;
    if (first == command)
        return FirstStep::Command;
    if (first == query)
        return FirstStep::Query;
    if (first == status)
        return FirstStep::Status;
    ADD_FAILURE() << "first state is none of the three";
    return FirstStep::None;
}

// Platform D exposes its first state through FirstState() and names its status entry StatusPoll.
// Platform E exposes a field and calls that entry Enq.
FirstStep StepOfD(CPlat_D& m) { return StepOf(m.FirstState(), CPlat_D::Command, CPlat_D::Query, CPlat_D::StatusPoll); }

FirstStep StepOfE(CPlat_E& m) { return StepOf(m.firstState, CPlat_E::Command, CPlat_E::Query, CPlat_E::Enq); }

// On top of the common rows, platform D allows index loads and item unloads up to 3399. Recipes,
// which start at 1, may go one higher, to 3400.
TEST_F(CheckTable, PlatformD) {
    const FirstStep C = FirstStep::Command, Q = FirstStep::Query, N = FirstStep::None;
    std::vector<Case> cases = CommonCases(file, missing);
    std::vector<Case> own = {
        {"index load, whole range", 'U', Indices(0, 3399), SUCCESS, 1, C},
        {"index load, last 3400", 'U', Indices(0, 3400), BAD_ENDIDX, 1, N},
        {"index load, first 3400", 'U', Indices(3400, 3400), BAD_INIIDX, 1, N},
        {"unload items, last 3399", 'D', Indices(0, 3399), SUCCESS, 1, Q},
        {"unload items, last 3400", 'D', Indices(0, 3400), BAD_ENDIDX, 1, N},
        {"recipes, last 3400", 'N', Indices(1, 3400), SUCCESS, 1, Q},
        {"recipes, last 3401", 'N', Indices(1, 3401), BAD_ENDIDX, 1, N},
        // Platform D knows no lower-case letter.
        {"nutrition load", 'n', Indices(0, 1), BAD_COMMAND, 1, N},
        {"nutrition wipe", 'z', Indices(0, 1), BAD_COMMAND, 1, N},
        {"nutrition unload", 'd', Indices(0, 1), BAD_COMMAND, 1, N},
        {"password read", 's', kNothing, BAD_COMMAND, 1, N},
        {"password", 'c', Bytes(4), BAD_COMMAND, 1, N},
        {"label text", 'e', Data("abc"), BAD_COMMAND, 1, N},
        {"footer text", 'r', Data("abc"), BAD_COMMAND, 1, N},
        {"file slot", 'f', Both(Indices(1, 1), Path(file)), BAD_COMMAND, 1, N},
    };
    // Platform rows run after the common ones in a single table. A failing row is named by its
    // SCOPED_TRACE text and letter.
    cases.insert(cases.end(), own.begin(), own.end());
    Run<CPlat_D>(cases, StepOfD);
}

// Platform E raises the index limit to 3999 and the recipe limit to 4000, and accepts the
// lower-case commands. The footer rows fix its text rules: at most 10 line ends and 56 characters
// a line, where LF counts as a character. Text after '@' is not measured. Empty, too many lines
// and a long line log 5, 6 and 7. Labels allow 2048 characters a line and 100 line ends.
TEST_F(CheckTable, PlatformE) {
    const FirstStep C = FirstStep::Command, Q = FirstStep::Query, N = FirstStep::None;
    std::vector<Case> cases = CommonCases(file, missing);
    std::vector<Case> own = {
        {"index load, last 3400", 'U', Indices(0, 3400), SUCCESS, 1, C},
        {"index load, whole range", 'U', Indices(0, 3999), SUCCESS, 1, C},
        {"index load, last 4000", 'U', Indices(0, 4000), BAD_ENDIDX, 1, N},
        {"unload items, last 4000", 'D', Indices(0, 4000), BAD_ENDIDX, 1, N},
        {"recipes, last 4000", 'N', Indices(1, 4000), SUCCESS, 1, Q},
        {"recipes, last 4001", 'N', Indices(1, 4001), BAD_ENDIDX, 1, N},
        {"nutrition load", 'n', Indices(0, 3999), SUCCESS, 1, C},
        {"nutrition load, range", 'n', Indices(2, 1), BAD_RANGE, 1, N},
        {"nutrition wipe", 'z', Indices(0, 1), SUCCESS, 1, C},
        {"nutrition unload", 'd', Indices(0, 1), SUCCESS, 1, Q},
        {"nutrition unload, first 4000", 'd', Indices(4000, 4000), BAD_INIIDX, 1, N},
        {"password read", 's', kNothing, SUCCESS, 1, Q},
        {"password, empty", 'c', kNothing, SUCCESS, 1, C},
        {"password, 12 bytes", 'c', Bytes(12), SUCCESS, 1, C},
        {"password, 13 bytes", 'c', Bytes(13), BAD_DATA, 1, N},
        {"file slot 1", 'f', Both(Indices(1, -1), Path(file)), SUCCESS, 1, C},
        {"file slot 34", 'f', Both(Indices(34, -1), Path(file)), SUCCESS, 1, C},
        {"file slot 35", 'f', Both(Indices(35, -1), Path(file)), BAD_RANGE, 1, N},
        {"file slot 0", 'f', Both(Indices(0, -1), Path(file)), BAD_RANGE, 1, N},
        {"file slot, missing file", 'f', Both(Indices(1, -1), Path(missing)), BAD_DATA, 1, N},
        {"footer, '@' alone", 'r', Data("@"), SUCCESS, 1, C},
        {"footer, empty", 'r', kNothing, BAD_DATA, 5, N},
        {"footer, 10 lines of 56", 'r', Data(Lines(10, 56)), SUCCESS, 1, C},
        {"footer, 11 line ends", 'r', Data(std::string(11, '\r')), BAD_DATA, 6, N},
        {"footer, a line of 57", 'r', Data(std::string(57, 'a')), BAD_DATA, 7, N},
        {"footer, too long after '@'", 'r', Data("ab@" + std::string(60, 'a')), SUCCESS, 1, C},
        {"footer, LF counts as a character", 'r', Data(std::string(56, 'a') + "\n"), BAD_DATA, 7, N},
        {"label, a line of 57", 'e', Data(std::string(57, 'a')), SUCCESS, 1, C},
        {"label, a line of 2048", 'e', Data(std::string(2048, 'a')), SUCCESS, 1, C},
        {"label, a line of 2049", 'e', Data(std::string(2049, 'a')), BAD_DATA, 7, N},
        {"label, 100 line ends", 'e', Data(std::string(100, '\r')), SUCCESS, 1, C},
        {"label, 101 line ends", 'e', Data(std::string(101, '\r')), BAD_DATA, 6, N},
        {"label, empty", 'e', kNothing, BAD_DATA, 5, N},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    Run<CPlat_E>(cases, StepOfE);
}

// The link step: the first bad setting in a fixed order decides, and a
// serial link's multiplexer channel above 4 is refused after the others; a
// bad link type passes.
TEST(RequestCheck, LinkSettings) {
    // There is no letter or step here. Every row uses 'A' and must give the same result and log on
    // both platforms.
    struct LinkCase {
        const char* what;
        std::function<void(CRequest&)> setup;
        ResultCode result;
        int log;
    };
    // The rows fix the order of the checks. "baud and stop bits" gives BAD_BAUD and "parity and
    // data bits" gives BAD_PARITY, so baud comes before parity, data bits and stop bits. "channel
    // and scale" gives BAD_CHANNEL, so the channel is checked before the scale. A missing name
    // alone logs 2.
    const std::vector<LinkCase> cases = {
        {"no name", [](CRequest& r) { r.ClearAddress(); }, BAD_CON, 2},
        {"baud and stop bits", [](CRequest& r) { r.link.baud = 12345; r.link.stopBits = -1; }, BAD_BAUD, 1},
        {"parity and data bits", [](CRequest& r) { r.link.parity = 255; r.link.dataBits = 255; }, BAD_PARITY, 1},
        {"data bits", [](CRequest& r) { r.link.dataBits = 255; }, BAD_DATABIT, 1},
        {"stop bits", [](CRequest& r) { r.link.stopBits = -1; }, BAD_STOPBIT, 1},
        {"channel 4", [](CRequest& r) { r.SetChannel(4); }, SUCCESS, 1},
        {"channel 5", [](CRequest& r) { r.SetChannel(5); }, BAD_CHANNEL, 1},
        {"channel 99", [](CRequest& r) { r.SetChannel(99); }, BAD_CHANNEL, 1},
        {"channel and baud", [](CRequest& r) { r.SetChannel(7); r.link.baud = 12345; }, BAD_BAUD, 1},
        {"channel and stop bits", [](CRequest& r) { r.SetChannel(7); r.link.stopBits = -1; }, BAD_STOPBIT, 1},
        {"channel and no name", [](CRequest& r) { r.SetChannel(7); r.ClearAddress(); }, BAD_CON, 2},
        {"channel and scale", [](CRequest& r) { r.SetChannel(7); r.scaleId = -1; }, BAD_CHANNEL, 1},
        // A USB link has no channel (its check sets 0); a TCP link's channel
        // is its port.
        {"USB link, channel 7", [](CRequest& r) { r.SetUsbAddress("A1B2C3"); r.SetChannel(7); }, SUCCESS, 1},
        {"TCP link, port 4001", [](CRequest& r) { r.SetIpAddress("10.0.0.5"); r.SetPort(4001); }, SUCCESS, 1},
        {"scale 999999", [](CRequest& r) { r.scaleId = 999999; }, SUCCESS, 1},
        {"scale 1000000", [](CRequest& r) { r.scaleId = 1000000; }, BAD_SCALE, 1},
        {"scale unset", [](CRequest& r) { r.scaleId = -1; }, BAD_SCALE, 1},
    };
    // Each platform gets its own request because Prepare changes the request. For example,
    // platform D clears the radio flag.
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        CRequest rd(0), re(0);
        MakeValid(rd, 'A');
        MakeValid(re, 'A');
        c.setup(rd);
        c.setup(re);
        CPlat_D d;
        CPlat_E e;
        EXPECT_EQ(c.result, d.Prepare(&rd));
        EXPECT_EQ(c.log, rd.log);
        EXPECT_EQ(c.result, e.Prepare(&re));
        EXPECT_EQ(c.log, re.log);
    }
}

// A null request is refused by both Prepare and Execute on both machines, before anything else is
// read.
TEST(RequestCheck, NoRequest) {
    CPlat_D d;
    CPlat_E e;
    EXPECT_EQ(BAD_REQUEST, d.Prepare(nullptr));
    EXPECT_EQ(BAD_REQUEST, e.Prepare(nullptr));
    EXPECT_EQ(BAD_REQUEST, d.Execute(nullptr));
    EXPECT_EQ(BAD_REQUEST, e.Execute(nullptr));
}

// Platform D clears the radio flag of a request that passes, so that no frame
// carries the preamble; platform E keeps it.
TEST(RequestCheck, RadioFlag) {
    // The request in bad carries 'e', which platform D refuses. This shows that the radio flag is
    // cleared only when validation passes. That case uses its own machine, d2.
    CRequest rd(0), re(0), bad(0);
    MakeValid(rd, 'A');
    MakeValid(re, 'A');
    MakeValid(bad, 'e');
    CPlat_D d, d2;
    CPlat_E e;
    ASSERT_EQ(SUCCESS, d.Prepare(&rd));
    EXPECT_EQ(0u, rd.IsRadio());
    ASSERT_EQ(SUCCESS, e.Prepare(&re));
    EXPECT_NE(0u, re.IsRadio());
    ASSERT_EQ(BAD_COMMAND, d2.Prepare(&bad));
    EXPECT_NE(0u, bad.IsRadio());
}

// The keyboard-map scan leaves its counters for the command body to restart.
TEST(RequestCheck, KeyFieldScanCounters) {
    CRequest r(0);
    MakeValid(r, 'K');
    // Thirty "12" fields followed by a trailing digit. After the scan, scanCount holds the 30
    // fields and scanIndex sits at the end of the data.
    std::string map = Fields(30, "12") + "7";
    r.SetData(map.data(), static_cast<int>(map.size()));
    CPlat_D d;
    ASSERT_EQ(SUCCESS, d.Prepare(&r));
    EXPECT_EQ(30, r.scanCount);
    EXPECT_EQ(static_cast<int32_t>(map.size()), r.scanIndex);
    EXPECT_EQ(1, r.scanRun);
    EXPECT_EQ(1, r.scanDone);
}

// A request that fails validation is not run: Execute returns the failure
// without attaching a link.
TEST(RequestCheck, ExecuteStopsAtValidation) {
    // Each platform value goes on the request itself, so Execute binds that platform's machine.
    // The inverted range 5..4 must stop it before theConnectLine gains a link.
    for (int platform : {PLAT_D, PLAT_E}) {
        SCOPED_TRACE(platform);
        CRequest r(0);
        MakeValid(r, 'U');
        r.firstIndex = 5;
        r.lastIndex = 4;
        r.platform = static_cast<uint16_t>(platform);
        EXPECT_EQ(BAD_RANGE, r.Execute());
        EXPECT_EQ(BAD_RANGE, r.err);
        EXPECT_EQ(10, r.tip);
        EXPECT_EQ(nullptr, theConnectLine.List().First());
    }
}

}  // namespace
