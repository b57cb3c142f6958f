// Running requests: the report lines of each run, the result byte kept as
// the exit code, and the order in which a list or the broadcast queue runs,
// with machines whose outcome each test scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultFile.h"
#include "TempDir.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

// Names the requests run, in order ("E1", "U3", "Q2" for an ENQ, ...).
std::vector<std::string> journal;

// Builds the name the journal records: the request's command character followed by its scale id,
// so 'U' with scale 3 gives "U3". An ENQ request is written as 'Q' instead of its command value.
std::string Name(const CRequest* r) {
    std::string name(1, r->command == CMD_ENQ ? 'Q' : r->command);
    return name + std::to_string(r->scaleId);
}

// A machine whose run ends with a given result, after filling the status
// fields as a platform would and handing over the reply blocks it is given.
class ScriptedMachine : public CMachine {
public:
    ScriptedMachine(uint16_t platform, ResultCode result) : CMachine(platform), outcome(result) {}
    // Validation step. It sets the state fields and returns the scripted outcome without writing
    // to the journal, so a run that stops here leaves the journal empty.
    ResultCode Prepare(CRequest* r) override {
        req = r;
        r->ClearState();
        r->SetTip(10);
        r->SetStp(1);
        return SetResult(outcome);
    }
    // The request goes into the journal before anything else, so failing runs are recorded too.
    // BAD_CON leaves tip and log at -1; any other outcome gives 30 and 4, which are the values the
    // expected status lines show.
    ResultCode Execute(CRequest* r) override {
        journal.push_back(Name(r));
        req = r;
        r->ClearState();
        r->SetTip(outcome == BAD_CON ? -1 : 30);
        r->SetLog(outcome == BAD_CON ? -1 : 4);
        r->SetStp(2);
        // Each reply is stored byte by byte into freshly reset data, then handed over with its
        // block number, in the order the test listed them.
        for (size_t i = 0; i < replies.size(); ++i) {
            r->ResetData();
            for (char c : replies[i].second)
                r->StoreByte(static_cast<uint8_t>(c));
            r->PutData(replies[i].first);
        }
        // This is set after the replies so that the status line's err shows it, while the returned
        // result is still the scripted outcome.
        if (laterError)
            r->SetErr(laterError);
        return SetResult(outcome);
    }
    int MaxPayload() override { return 230; }

    ResultCode outcome;
    int32_t laterError = 0;  // an error recorded without failing the run
    std::vector<std::pair<int32_t, std::string>> replies;
};

// Attaches a new scripted machine to the request and returns it, so a test can still change its
// outcome or replies after binding.
ScriptedMachine* Bind(CRequest& r, ResultCode result) {
    auto* m = new ScriptedMachine(r.platform, result);
    r.machine = m;
    return m;
}

class RunTest : public ::testing::Test {
protected:
    // theInfo, lastResult and journal are globals shared by every test, so each test resets them
    // and works inside its own temporary directory, where report and data files are written.
    void SetUp() override {
        dir.ChangeTo();
        theInfo.SetMode(REPORT_FILE);
        lastResult = 0;
        journal.clear();
    }
    // Frees any queue that BuildQueue left, since the queue lives on the global theInfo.
    void TearDown() override { theInfo.FreeQueue(); }
    std::string Reported() { return report.Fresh(); }
    // An ASSERT failure inside this void helper ends only the helper, not the calling test.
    void Parse(CRequest& r, const char* link, const char* scale) {
        ASSERT_GT(theInfo.ParseLink(&r, link), 0);
        ASSERT_GT(theInfo.ParseScale(&r, scale), 0);
    }
    // Joins the names with single spaces, so {"E1", "E2"} becomes "E1 E2".
    std::string Journal() {
        std::string out;
        for (const std::string& s : journal)
            out += (out.empty() ? "" : " ") + s;
        return out;
    }
    // A load and its ENQ in a list, as the single-scale loads run them.
    struct LoadList {
        CRequest load{'n'};
        CEnqReq enq;
        CRequestList list;
    };
    // The ENQ copies its link only after the load has been parsed, so both requests address COM1
    // with scale 42.
    void Fill(LoadList& l) {
        Parse(l.load, "COM1", "42");
        l.enq.CopyLinkFrom(l.load);
        l.list.Add(&l.load, 0);
        l.list.Add(&l.enq, 0);
    }
    TempDir dir;
    ResultFile report{dir};
};

// Message text ending in CR LF, the ending every report line uses.
std::string Line(int code) { return std::string(MessageText(code)) + "\r\n"; }

}  // namespace

TEST_F(RunTest, SuccessfulLoadWritesOneLine) {
    CRequest load('U');
    Parse(load, "COM1", "42");
    Bind(load, SUCCESS);
    EXPECT_EQ(theInfo.RunRequest(&load), SUCCESS);
    EXPECT_EQ(Reported(), Line(MSG_LOAD_DONE));
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(load.machine, nullptr);  // released after its report
}

TEST_F(RunTest, FailedRunAddsItsStatusLine) {
    CRequest load('U');
    Parse(load, "COM1", "42");
    Bind(load, BAD_CON);
    EXPECT_EQ(theInfo.RunRequest(&load), BAD_CON);
    // The exit byte is the result cast to uint8_t, as the broadcast test checks. BAD_CON, whose
    // status line shows err=-2, therefore leaves 254.
    EXPECT_EQ(Reported(), Line(MSG_NO_CONNECTION) + "[ESTADO ]*tip=-1, log=-1, tmo=0, stp=2, err=-2*\r\n");
    EXPECT_EQ(lastResult, 254);
}

TEST_F(RunTest, SuccessWithARecordedErrorShowsBoth) {
    CRequest read('V');
    Parse(read, "COM1", "42,D");
    // The run succeeds, so the exit code stays 0. The recorded error still adds a status line with
    // err=-20.
    Bind(read, SUCCESS)->laterError = BAD_BCC;
    EXPECT_EQ(theInfo.RunRequest(&read), SUCCESS);
    EXPECT_EQ(Reported(), Line(MSG_COMMAND_SENT) + "[ESTADO ]*tip=30, log=4, tmo=0, stp=2, err=-20*\r\n");
    EXPECT_EQ(lastResult, 0);
}

TEST_F(RunTest, PlatformWithoutMachineWritesNothing) {
    for (const char* scale : {"42,A", "42,B", "42,C"}) {
        SCOPED_TRACE(scale);
        CRequest load('U');
        Parse(load, "COM1", scale);
        // These stale values would show up if a status line were written. The expected empty
        // report proves that none is written for a platform with no machine.
        load.err = BAD_CON;  // left over from an earlier run: not this run's
        load.tip = -1;
        EXPECT_EQ(theInfo.RunRequest(&load), BAD_PLATFORM);
        EXPECT_EQ(lastResult, 235);
        EXPECT_EQ(theInfo.RunSingle(&load), BAD_PLATFORM);
        EXPECT_EQ(lastResult, 235);
        EXPECT_EQ(Reported(), "");
    }
}

// A null list, an empty list, and RunQueue with no queue built all return BAD_REQUEST but leave
// lastResult alone. A null single request, by contrast, sets it to 255.
TEST_F(RunTest, NullRequestsAndLists) {
    EXPECT_EQ(theInfo.RunRequest(nullptr), BAD_REQUEST);
    EXPECT_EQ(lastResult, 255);
    lastResult = 0;
    EXPECT_EQ(theInfo.RunSingle(nullptr), BAD_REQUEST);
    EXPECT_EQ(lastResult, 255);
    lastResult = 0;
    CRequestList empty;
    EXPECT_EQ(theInfo.RunList(&empty), BAD_REQUEST);
    EXPECT_EQ(theInfo.RunList(nullptr), BAD_REQUEST);
    EXPECT_EQ(theInfo.RunQueue(), BAD_REQUEST);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(Reported(), "");
}

// A scale id that fails validation stops the run in Prepare. The same machine stays bound, so the
// request can be run again after the outcome changes.
TEST_F(RunTest, ValidationAloneKeepsItsMachine) {
    CRequest load('U');
    Parse(load, "COM1", "1000000");
    CMachine* m = Bind(load, BAD_SCALE);
    EXPECT_EQ(theInfo.RunSingle(&load), BAD_SCALE);
    EXPECT_EQ(lastResult, 248);
    EXPECT_EQ(load.machine, m);
    EXPECT_TRUE(journal.empty());  // nothing was run
    static_cast<ScriptedMachine*>(m)->outcome = SUCCESS;
    EXPECT_EQ(theInfo.RunSingle(&load), SUCCESS);
    EXPECT_EQ(lastResult, 0);
    EXPECT_EQ(Reported(), Line(MSG_BAD_SCALE) + Line(MSG_LOAD_DONE));
}

// The phase counter numbers each run in turn (00, then 01). The counts are zero because the
// scripted machine sends nothing. Console mode creates no RUVIZ.DAT.
TEST_F(RunTest, ConsoleShowsPhaseAndStatistics) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    theInfo.SetMode(REPORT_CONSOLE);
    theInfo.SetConsole(out, 0);
    theInfo.phase = 0;
    CRequest load('U');
    Parse(load, "COM1", "42");
    Bind(load, SUCCESS);
    theInfo.RunRequest(&load);
    CEnqReq enq;
    enq.CopyLinkFrom(load);
    Bind(enq, SUCCESS);
    theInfo.RunRequest(&enq);
    // The console is detached before fclose, so nothing is written to the stream after
    // open_memstream has filled buffer and size.
    theInfo.SetConsole(nullptr);
    std::fclose(out);
    std::string shown(buffer, size);
    std::free(buffer);
    EXPECT_EQ(shown,
              "[FASE 00]*Executando o comando 85 (COM1,42)*\n"
              "[OK     ]*CARGA TERMINADA COM SUCESSO*\r\n"
              "[TX     ]*max=0, min=0, tot=0 (bytes)*\r\n"
              "[RX     ]*max=0, min=0, tot=0 (bytes)*\r\n"
              "[FASE 01]*Executando o comando 5 (COM1,42)*\n"
              "[OK     ]*COMANDO ENVIADO*\r\n"
              "[TX     ]*max=0, min=0, tot=0 (bytes)*\r\n"
              "[RX     ]*max=0, min=0, tot=0 (bytes)*\r\n");
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

// The whole result file of a load-and-ENQ run: start, reply blocks, result
// lines, status line and end, each line with CR LF.
TEST_F(RunTest, ResultFileOfARun) {
    // Expected lines are: each reply block number in six columns, where -2 shows as "-00002" and
    // 1234567 shows as 999999 while blockNumber keeps the full value. A reply ending in "\n" gets
    // CR LF appended after it. The final exit code is 246 from the last run, the failed clock
    // request, even though the list succeeded.
    dir.Write("RUVIZ.DAT", "");
    theInfo.Begin("diet_send.exe");
    LoadList l;
    Fill(l);
    Bind(l.load, SUCCESS);
    ScriptedMachine* m = Bind(l.enq, SUCCESS);
    m->replies = {{1, "STATUS 0\n"}, {-2, ""}, {1234567, "\xC7"}};
    EXPECT_EQ(theInfo.RunList(&l.list), SUCCESS);
    CRequest clock('W');
    Parse(clock, "COM1", "42");
    Bind(clock, BAD_HOUR);
    theInfo.RunRequest(&clock);
    theInfo.End("diet_send.exe");
    EXPECT_EQ(lastResult, 246);
    EXPECT_EQ(Reported(), kRunStartLine +
                              "\r\n"
                              "[INICIO ] diet_send.exe - ver 2.307  (WIN32)\r\n"
                              "[OK     ]*CARGA TERMINADA COM SUCESSO*\r\n"
                              "[ 000001]STATUS 0\r\n\r\n"
                              "[ -00002]\r\n"
                              "[ 999999]\xC7\r\n"
                              "[OK     ]*COMANDO ENVIADO*\r\n"
                              "[ERRO 56]*Hora invalida*\r\n"
                              "[ESTADO ]*tip=30, log=4, tmo=0, stp=2, err=-10*\r\n"
                              "[FINAL  ] Encerrando diet_send.exe\r\n");
    EXPECT_EQ(l.enq.blockNumber, 1234567);
}

// When the load fails, the list stops, so the ENQ never reaches Execute.
TEST_F(RunTest, FailedLoadSkipsTheEnq) {
    LoadList l;
    Fill(l);
    Bind(l.load, BAD_SEND);
    Bind(l.enq, SUCCESS);
    EXPECT_EQ(theInfo.RunList(&l.list), BAD_SEND);
    EXPECT_EQ(Journal(), "n42");
    EXPECT_EQ(lastResult, 239);
}

// A broadcast queue that fails: every scale still leaves the broadcast
// state, and the exit code is the first failure, not the last 'M' run.
TEST_F(RunTest, BroadcastQueueAfterAFailure) {
    // BROAD.DAT adds scales 1 and 2 ahead of the command line's scale 3. Every scale enters in
    // turn, the load goes only to scale 3, and then scales 3, 2 and 1 are each asked for status
    // and leave. After a failure, the remaining enters, the load and the later enquiries are
    // skipped, but every scale still runs 'M', including scale 3, which never entered.
    dir.Write("BROAD.DAT", "COM1 1\r\nCOM2 2\r\n");
    struct Case {
        const char* what;
        const char* failing;  // the request that fails, by name
        ResultCode result;
        const char* ran;
        int exitCode;
    } cases[] = {
        {"all good", "", SUCCESS, "E1 E2 E3 U3 Q3 M3 Q2 M2 Q1 M1", 0},
        {"second enter fails", "E2", BAD_CON, "E1 E2 M3 M2 M1", 254},
        {"load fails", "U3", BAD_SEND, "E1 E2 E3 U3 M3 M2 M1", 239},
        {"an enquiry fails", "Q2", BAD_STATE, "E1 E2 E3 U3 Q3 M3 Q2 M2 M1", 242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.clear();
        lastResult = 0;
        CRequest load('U');
        Parse(load, "COM3", "3");
        theInfo.BuildQueue(&load);
        // Machines are bound only after BuildQueue has created the queued requests, and the
        // failing one is chosen by its journal name.
        for (CRequest* r = theInfo.queue->First(); r; r = theInfo.queue->Next())
            Bind(*r, Name(r) == c.failing ? c.result : static_cast<ResultCode>(SUCCESS));
        ResultCode result = theInfo.RunQueue();
        EXPECT_EQ(Journal(), c.ran);
        EXPECT_EQ(static_cast<uint8_t>(result), c.exitCode);
        EXPECT_EQ(lastResult, c.exitCode);
        // RunQueue frees the queue itself, whatever the outcome.
        EXPECT_EQ(theInfo.queue, nullptr);
        load.ReleaseMachine();
    }
    // The report has built up over all cases. In the failing-enter case, the failed E2 writes its
    // status line, and the following M3 then writes its success line.
    std::string lines = Reported();
    EXPECT_NE(lines.find(Line(MSG_NO_CONNECTION) + "[ESTADO ]*tip=-1, log=-1, tmo=0, stp=2, err=-2*\r\n" +
                         Line(MSG_COMMAND_SENT)),
              std::string::npos);
}
