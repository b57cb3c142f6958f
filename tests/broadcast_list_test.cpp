// BROAD.DAT: the broadcast queue that the loads build from it, and the
// editors that insert, replace and remove scales and write it back.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ResultFile.h"
#include "TempDir.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

namespace {

// Each test runs in a fresh temporary directory, so BROAD.DAT and the report file belong to this
// test alone. report is declared after dir because its initializer takes dir, and members are
// built in declaration order.
class BroadcastTest : public ::testing::Test {
protected:
    // The working directory moves into dir before anything runs, because CInfo reads and writes
    // BROAD.DAT by a relative name. File mode sends the messages to the report that Reported
    // reads.
    void SetUp() override {
        dir.ChangeTo();
        info.SetMode(REPORT_FILE);
    }
    // Each call yields only the messages reported since the previous call. That is why
    // InsertThenReplace can expect the same three messages after each Enter.
    std::string Reported() { return report.Fresh(); }
    std::string Broad() { return dir.Read("BROAD.DAT"); }
    // The queue as "<letter><scale>" items: E1 E2 U3 ...; the ENQ is 'Q'.
    std::string Order() {
        std::string out;
        if (!info.queue)
            return "none";
        // The list's own cursor is used, so nothing else may walk info.queue while this loop runs.
        for (CRequest* r = info.queue->First(); r; r = info.queue->Next()) {
            if (!out.empty())
                out += ' ';
            // CMD_ENQ is shown as 'Q' so every item starts with one readable letter; the other
            // commands print their own code character.
            out += r->command == CMD_ENQ ? 'Q' : r->command;
            out += std::to_string(r->scaleId);
        }
        return out;
    }
    // Returns the request at a zero-based index, or nullptr past the end or when there is no
    // queue. It moves the list cursor, so calling it inside a First/Next loop over the same queue
    // would derail that loop.
    CRequest* Entry(int index) {
        CRequest* r = info.queue ? info.queue->First() : nullptr;
        for (int i = 0; r && i < index; ++i)
            r = info.queue->Next();
        return r;
    }
    // A command request of the loads, from its link and scale texts.
    void Command(CRequest& r, const char* link, const char* scale) {
        // An ASSERT in this void helper ends only the helper on failure, not the calling test,
        // which then goes on with a half-parsed request.
        ASSERT_GT(info.ParseLink(&r, link), 0);
        ASSERT_GT(info.ParseScale(&r, scale), 0);
    }
    // The run of fanout_enter: the scale inserted or replaced, the file written.
    void Enter(const char* link, const char* scale) {
        // AddToBroadcastList rereads BROAD.DAT into info.queue and inserts or replaces the scale
        // there. WriteBroadcastFile then writes that queue back, so the two calls must run in this
        // order.
        CRequest req('E');
        Command(req, link, scale);
        info.AddToBroadcastList(&req);
        info.WriteBroadcastFile();
    }
    TempDir dir;
    ResultFile report{dir};
    CInfo info;
};

// Messages reach the report one per line, each ended by CR LF.
std::string Line(int code) { return std::string(MessageText(code)) + "\r\n"; }

// Every editor message is "[EDITAR ]*", then its text, then "*" and CR LF.
const std::string kEdit = "[EDITAR ]*";
// kCreating's two lines open every edit that reads the list, whether or not the edit then
// succeeds, as NullRequestIsAnEditError shows.
const std::string kCreating = kEdit + "CRIANDO A LISTA DE BROADCAST*\r\n" + kEdit +
                              "COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*\r\n";
const std::string kInserted = kEdit + "BALANCA INSERIDA NO ARQUIVO DE BROADCAST*\r\n";
const std::string kChanged = kEdit + "BALANCA ALTERADA NO ARQUIVO DE BROADCAST*\r\n";
const std::string kRemoved = kEdit + "BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*\r\n";
// kNotFound is reported when a removal names an unlisted scale. kEditFailed follows any refused
// request or unreadable file.
const std::string kNotFound = kEdit + "ERRO LOCALIZANDO A BALANCA NO ARQUIVO DE BROADCAST*\r\n";
const std::string kEditFailed = kEdit + "ERRO EDITANDO BALANCA NO ARQUIVO DE BROADCAST*\r\n";
const std::string kWritten = kEdit + "ARQUIVO DE BROADCAST GRAVADO*\r\n";
// kEmpty replaces kWritten when the list written back has no entry left. kDeleted comes from each
// DeleteBroadcastFile call, even when no file was there.
const std::string kEmpty = kEdit + "ARQUIVO DE BROADCAST VAZIO*\r\n";
const std::string kDeleted = kEdit + "ARQUIVO DE BROADCAST DELETADO*\r\n";

}  // namespace

// ---- The loads' queue --------------------------------------------------------

// Queue order as "<letter><scale>": E enter, U the load, Q the ENQ, M leave.
TEST_F(BroadcastTest, QueueOrder) {
    // Take this file with an unlisted command scale 3. Scale 3 is appended after the listed ones
    // (E1 E2 E3), then comes U3, then an ENQ and M per entry from the last back: Q3 M3 Q2 M2 Q1
    // M1. A listed scale 1 adds no E, so the tail is Q2 M2 Q1 M1.
    const std::string two = "COM1:19200,n,8,1,0 1\r\n192.168.1.20,4001 2\r\n";
    // Any unusable content drops the whole list and reports one message, leaving only the
    // command's own E, U, Q and M. That covers a 128-character token, a bad baud, a bad scale text
    // or text after Ctrl-Z. A 127-character token is still read.
    struct Case {
        const char* what;
        std::string file;  // "-": no BROAD.DAT
        const char* scale;
        const char* order;
        std::string report;
    } cases[] = {
        {"no list", "-", "3", "E3 U3 Q3 M3", ""},
        {"unlisted scale", two, "3", "E1 E2 E3 U3 Q3 M3 Q2 M2 Q1 M1", ""},
        {"listed scale", two, "1", "E1 E2 U1 Q2 M2 Q1 M1", ""},
        {"tokens over lines", "  COM1\r\n\r\n\t1 COM2 2\tCOM5\r\n5\r\n", "3",
         "E1 E2 E5 E3 U3 Q3 M3 Q5 M5 Q2 M2 Q1 M1", ""},
        {"last line without line end", "COM1 1\r\nCOM2 2", "3", "E1 E2 E3 U3 Q3 M3 Q2 M2 Q1 M1", ""},
        {"token of 127", std::string(127, 'F') + " 1\r\n", "3", "E1 E3 U3 Q3 M3 Q1 M1", ""},
        {"token of 128", "COM1 1\r\n" + std::string(128, 'F') + " 2\r\n", "3", "E3 U3 Q3 M3",
         Line(MSG_FILE_CONTENT)},
        {"bad baud", "COM1:4000,n,8,1 1\r\n", "3", "E3 U3 Q3 M3", Line(MSG_BAD_BAUD)},
        {"bad scale text", "COM1 1\r\nCOM2 2,X\r\n", "3", "E3 U3 Q3 M3", Line(MSG_BAD_SCALE_INFO)},
        // The entries read before a link whose scale never came stay, and that
        // entry has no scale: its validation refuses it when the queue runs.
        {"link without scale", "COM1 1\r\nCOM2\r\n", "3", "E1 E-1 E3 U3 Q3 M3 Q-1 M-1 Q1 M1", ""},
        {"bare link on the last line", "COM1 1\r\nCOM2", "3", "E1 E-1 E3 U3 Q3 M3 Q-1 M-1 Q1 M1", ""},
        {"only a link", "COM2\r\n", "3", "E-1 E3 U3 Q3 M3", ""},
        {"empty", "", "3", "E3 U3 Q3 M3", ""},
        {"blank lines", " \r\n\r\n", "3", "E3 U3 Q3 M3", ""},
        // A Ctrl-Z ends the text; blanks, line ends and more Ctrl-Z may follow
        // it, but text after it makes the list unusable.
        {"end mark", "COM1 1\r\n\x1a", "3", "E1 E3 U3 Q3 M3 Q1 M1", ""},
        {"end mark, then blanks and line ends", "COM1 1\r\n\x1a \r\n\t\n\x1a\x1a", "3",
         "E1 E3 U3 Q3 M3 Q1 M1", ""},
        {"end mark inside a token", "COM1 1\r\nCOM2 2\x1a\r\n", "3", "E1 E2 E3 U3 Q3 M3 Q2 M2 Q1 M1", ""},
        {"text after the end mark", "127.0.0.1,3001 1\r\n\x1a" "127.0.0.1,3002 2\r\n", "3", "E3 U3 Q3 M3",
         Line(MSG_FILE_CONTENT)},
        {"one byte after the end mark", "COM1 1\r\n\x1a\r\nx", "3", "E3 U3 Q3 M3", Line(MSG_FILE_CONTENT)},
    };
    // Each case replaces or removes BROAD.DAT and frees the queue at its end, because BuildQueue
    // builds only when no queue exists yet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file == "-")
            std::remove("BROAD.DAT");
        else
            dir.Write("BROAD.DAT", c.file);
        CRequest cmd('U');
        Command(cmd, "COM3", c.scale);
        info.BuildQueue(&cmd);
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(Reported(), c.report);
        // The queue holds the caller's own request, not a copy, as its last 'U'.
        EXPECT_EQ(info.queue->FindLastByCode('U'), &cmd);
        info.FreeQueue();
    }
}

// For scale 1, listed on COM1, the command's link replaces the listed one in all three of its
// requests. In "E1 E2 E4 U1 Q4 M4 Q2 M2 Q1 M1", indices 0, 8 and 9 are its E, Q and M, while
// indices 1, 6 and 7 are scale 2's.
TEST_F(BroadcastTest, EntriesTakeTheirLinks) {
    dir.Write("BROAD.DAT", "COM1:19200,n,8,1,0 1\r\n192.168.1.20,4001 2\r\n" + std::string(127, 'F') + " 4\r\n");
    CRequest cmd('U');
    Command(cmd, "10.0.0.9,9100", "1");
    info.BuildQueue(&cmd);
    ASSERT_EQ(Order(), "E1 E2 E4 U1 Q4 M4 Q2 M2 Q1 M1");
    // The command line's link wins for a listed scale, also in its ENQ and M.
    for (int i : {0, 8, 9}) {
        EXPECT_STREQ(Entry(i)->address, "10.0.0.9");
        EXPECT_EQ(Entry(i)->link.channel, 9100);
    }
    for (int i : {1, 6, 7}) {
        EXPECT_STREQ(Entry(i)->address, "192.168.1.20");
        EXPECT_EQ(Entry(i)->link.channel, 4001);
    }
    // A 127-character token of F's is read as a USB name and keeps its full length.
    EXPECT_EQ(Entry(2)->link.linkType, LINK_USB);
    EXPECT_EQ(Entry(2)->addressLength, 127);
    info.FreeQueue();

    // With no BROAD.DAT the queue is "E7 U7 Q7 M7". Indices 0, 2 and 3 are the E, Q and M, which
    // take the command's COM2 link, its 9600 baud and the D platform from "7,D".
    std::remove("BROAD.DAT");
    CRequest alone('U');
    Command(alone, "COM2:9600,n,8,1", "7,D");
    info.BuildQueue(&alone);
    for (int i : {0, 2, 3}) {
        EXPECT_STREQ(Entry(i)->address, "COM2");
        EXPECT_EQ(Entry(i)->link.baud, 9600);
        EXPECT_EQ(Entry(i)->platform, PLAT_D);
    }
    info.FreeQueue();
    EXPECT_EQ(info.queue, nullptr);
    // FreeQueue deletes the requests it made but leaves the caller's, which still holds its scale
    // afterwards.
    EXPECT_EQ(alone.scaleId, 7);  // the tool's own request is never deleted
}

// Letters after the scale in BROAD.DAT lines (",ER", ",DS") are not used. Every request in the
// queue, the command included, ends with the command's platform D and flags 0.
TEST_F(BroadcastTest, EntriesTakeTheCommandPlatformAndFlags) {
    dir.Write("BROAD.DAT", "COM1 1,ER\r\nCOM2 2,DS\r\n");
    CRequest cmd('U');
    Command(cmd, "COM3", "3,D,S");
    info.BuildQueue(&cmd);
    for (CRequest* r = info.queue->First(); r; r = info.queue->Next()) {
        EXPECT_EQ(r->platform, PLAT_D);
        EXPECT_EQ(r->flags, 0u);
    }
}

TEST_F(BroadcastTest, EntriesOnOneAddressShareItsSettings) {
    dir.Write("BROAD.DAT",
              "COM1:9600,p,7,2,1 1\r\ncom1:19200,n,8,1,2 2\r\n"
              "FT77:38400,n,8,1 3\r\nFT77:9600,i,7,2 4\r\n"
              "10.0.0.1,4001 5\r\n10.0.0.1,4002 6\r\n");
    CRequest cmd('U');
    Command(cmd, "COM9", "9");
    info.BuildQueue(&cmd);
    ASSERT_EQ(Order(), "E1 E2 E3 E4 E5 E6 E9 U9 Q9 M9 Q6 M6 Q5 M5 Q4 M4 Q3 M3 Q2 M2 Q1 M1");
    CRequest* second = Entry(1);
    EXPECT_EQ(second->link.baud, 9600);
    EXPECT_EQ(second->link.parity, PARITY_EVEN);
    EXPECT_EQ(second->link.dataBits, 7);
    EXPECT_EQ(second->link.stopBits, 20);
    EXPECT_EQ(second->link.channel, 1);
    CRequest* usb = Entry(3);
    EXPECT_EQ(usb->link.baud, 38400);
    EXPECT_EQ(usb->link.parity, PARITY_NONE);
    EXPECT_EQ(usb->link.dataBits, 8);
    EXPECT_EQ(usb->link.stopBits, 10);
    EXPECT_EQ(Entry(5)->link.channel, 4001);
}

// A second BuildQueue leaves the existing list untouched and adds no second set of entries. After
// FreeQueue, a null command builds no queue at all.
TEST_F(BroadcastTest, QueueIsBuiltOnce) {
    CRequest cmd('U');
    Command(cmd, "COM4", "4");
    info.BuildQueue(&cmd);
    CRequestList* first = info.queue;
    info.BuildQueue(&cmd);
    EXPECT_EQ(info.queue, first);
    EXPECT_EQ(Order(), "E4 U4 Q4 M4");
    info.FreeQueue();
    info.BuildQueue(nullptr);
    EXPECT_EQ(info.queue, nullptr);
}

// ---- Editing -------------------------------------------------------------------

TEST_F(BroadcastTest, InsertThenReplace) {
    // A new file also starts with kCreating. The ",D" platform is not written to the line, while
    // the link is written with all its settings.
    Enter("COM1:19200,n,8,1,0", "4711,D");
    EXPECT_EQ(Broad(), "COM1:19200,n,8,1,0 4711\r\n");
    EXPECT_EQ(Reported(), kCreating + kInserted + kWritten);

    // An unlisted scale is appended after the existing lines.
    Enter("192.168.1.20,4001", "17");
    EXPECT_EQ(Broad(), "COM1:19200,n,8,1,0 4711\r\n192.168.1.20,4001 17\r\n");
    EXPECT_EQ(Reported(), kCreating + kInserted + kWritten);

    // Every edit reads the list as it stands: a line that another program
    // added meanwhile is kept.
    dir.Write("BROAD.DAT", Broad() + "COM5 5\r\n");
    // Scale 4711 is already listed, so its line is replaced in place by the new link text as
    // given, M stop bits included. The hand-added COM5 line survives.
    Enter("COM2:9600,p,7,M,3", "4711");
    EXPECT_EQ(Broad(), "COM2:9600,p,7,M,3 4711\r\n192.168.1.20,4001 17\r\nCOM5 5\r\n");
    EXPECT_EQ(Reported(), kCreating + kChanged + kWritten);
}

TEST_F(BroadcastTest, WrittenLinesReadBack) {
    // Short rates are written out in full: 96 as 9600, 115 as 115200 and 921 as 921600, while 50
    // stays 50. A COM line without a channel gets ",0", and a USB line gets no channel field.
    struct Case {
        const char* link;
        const char* line;
    } cases[] = {
        {"COM1:19200,n,8,1,0", "COM1:19200,n,8,1,0 5\r\n"},
        {"COM1:96,e,7,2,3", "COM1:9600,e,7,2,3 5\r\n"},
        {"COM1:50,i,5,M,4", "COM1:50,i,5,M,4 5\r\n"},
        {"COM12:115,m,6,1", "COM12:115200,m,6,1,0 5\r\n"},
        {"10.1.2.3,65535", "10.1.2.3,65535 5\r\n"},
        {"FTXY12:921,p,8,2", "FTXY12:921600,p,8,2 5\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Each case runs in its own directory with a fresh editor and loader, so no list or queue
        // carries over between cases.
        TempDir own;
        own.ChangeTo();
        CInfo editor;
        editor.SetMode(REPORT_FILE);
        CRequest req('E');
        ASSERT_GT(editor.ParseLink(&req, c.link), 0);
        ASSERT_GT(editor.ParseScale(&req, "5"), 0);
        editor.AddToBroadcastList(&req);
        editor.WriteBroadcastFile();
        EXPECT_EQ(own.Read("BROAD.DAT"), c.line);

        CInfo loader;
        loader.SetMode(REPORT_FILE);
        CRequest cmd('U');
        ASSERT_GT(loader.ParseLink(&cmd, "COM9"), 0);
        ASSERT_GT(loader.ParseScale(&cmd, "9"), 0);
        // The only BROAD.DAT is the one just written, so the first queued entry is its scale 5,
        // ahead of the command's scale 9.
        loader.BuildQueue(&cmd);
        CRequest* back = loader.queue->First();
        ASSERT_EQ(back->scaleId, 5);
        EXPECT_EQ(back->link.linkType, req.link.linkType);
        EXPECT_STREQ(back->address, req.address);
        EXPECT_EQ(back->link.channel, req.link.channel);
        // TCP lines carry no serial settings, so only the address and port are compared for them.
        if (req.link.linkType != LINK_TCP) {
            EXPECT_EQ(back->link.baud, req.link.baud);
            EXPECT_EQ(back->link.parity, req.link.parity);
            EXPECT_EQ(back->link.dataBits, req.link.dataBits);
            EXPECT_EQ(back->link.stopBits, req.link.stopBits);
        }
        // RUVIZ.DAT is read as the report file; neither the editor nor the loader may have
        // reported an error line into it.
        EXPECT_EQ(own.Read("RUVIZ.DAT").find("[ERRO"), std::string::npos);
    }
}

TEST_F(BroadcastTest, RemoveScales) {
    dir.Write("BROAD.DAT", "COM1:19200,n,8,1,0 1\r\nCOM2:19200,n,8,1,0 2\r\n");
    CRequest req('M');
    Command(req, "COM5", "3");
    // An unlisted scale gives BAD_SCALE and kNotFound. The list was still read, so
    // WriteBroadcastFile succeeds and writes the file unchanged.
    EXPECT_EQ(info.RemoveFromBroadcastList(&req), BAD_SCALE);
    EXPECT_EQ(info.WriteBroadcastFile(), SUCCESS);
    EXPECT_EQ(Reported(), kCreating + kNotFound + kWritten);
    EXPECT_EQ(Broad(), "COM1:19200,n,8,1,0 1\r\nCOM2:19200,n,8,1,0 2\r\n");

    req.scaleId = 1;
    EXPECT_EQ(info.RemoveFromBroadcastList(&req), SUCCESS);
    info.WriteBroadcastFile();
    EXPECT_EQ(Broad(), "COM2:19200,n,8,1,0 2\r\n");
    // Removing the last entry writes an empty file that still exists, reported as kEmpty instead
    // of kWritten.
    req.scaleId = 2;
    info.RemoveFromBroadcastList(&req);
    info.WriteBroadcastFile();
    EXPECT_EQ(Reported(), kCreating + kRemoved + kWritten + kCreating + kRemoved + kEmpty);
    EXPECT_EQ(Broad(), "");
    EXPECT_TRUE(dir.Exists("BROAD.DAT"));
}

TEST_F(BroadcastTest, NullRequestIsAnEditError) {
    // The list is read before the null request is refused, so kCreating precedes each kEditFailed.
    EXPECT_EQ(info.AddToBroadcastList(nullptr), BAD_REQUEST);
    EXPECT_EQ(info.RemoveFromBroadcastList(nullptr), BAD_REQUEST);
    EXPECT_EQ(Reported(), kCreating + kEditFailed + kCreating + kEditFailed);
}

TEST_F(BroadcastTest, AnEditChangesOnlyTheEditedLine) {
    // Other entries keep their text, also where the load would align them.
    const std::string file =
        "COM1:9600 5\r\n192.168.1.20,4001 17\r\ncom1:38400,n,8,1,2 9,E\r\nFT1 8\r\n";
    dir.Write("BROAD.DAT", file);
    // Only scale 17's line changes. "COM1:9600" and "com1:38400..." share an address, which a load
    // would align, but the editor writes both texts back as they were, ",E" included.
    Enter("192.168.1.21,4002", "17");
    EXPECT_EQ(Broad(), "COM1:9600 5\r\n192.168.1.21,4002 17\r\ncom1:38400,n,8,1,2 9,E\r\nFT1 8\r\n");
    EXPECT_EQ(Reported(), kCreating + kChanged + kWritten);
}

TEST_F(BroadcastTest, LastLineWithoutLineEndIsKeptByAnEdit) {
    dir.Write("BROAD.DAT", "COM1 1\r\nCOM2 2");
    // The last line gains its CR LF when written back, and a bare COM3 link is written with the
    // defaults 19200,n,8,1,0.
    Enter("COM3", "3");
    EXPECT_EQ(Broad(), "COM1 1\r\nCOM2 2\r\nCOM3:19200,n,8,1,0 3\r\n");
}

TEST_F(BroadcastTest, AFileThatDoesNotReadWholeIsLeftAlone) {
    // The four files the editor cannot read whole hold a bad baud, a link with no scale, a
    // non-numeric scale and text after Ctrl-Z. "COM1 1\r\nCOM2\r\n" still builds a load's queue
    // (E-1 in QueueOrder), yet the editor refuses it.
    const char* files[] = {
        "COM1 1\r\nCOM1:4000,n,8,1 2\r\n",
        "COM1 1\r\nCOM2\r\n",
        "COM1 1\r\nCOM2 x\r\n",
        "COM1 1\r\n\x1a" "COM2 2\r\n",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        TempDir own;
        own.ChangeTo();
        own.Write("BROAD.DAT", f);
        CInfo editor;
        editor.SetMode(REPORT_FILE);
        CRequest req('E');
        ASSERT_GT(editor.ParseLink(&req, "COM3"), 0);
        ASSERT_GT(editor.ParseScale(&req, "3"), 0);
        own.Write("RUVIZ.DAT", "");
        // Every editor call returns BAD_DATA and the file stays byte for byte. The report shows
        // MSG_FILE_CONTENT then kEditFailed, but never kWritten or kEmpty.
        EXPECT_EQ(editor.AddToBroadcastList(&req), BAD_DATA);
        EXPECT_EQ(editor.WriteBroadcastFile(), BAD_DATA);
        EXPECT_EQ(editor.RemoveFromBroadcastList(&req), BAD_DATA);
        EXPECT_EQ(editor.WriteBroadcastFile(), BAD_DATA);
        EXPECT_EQ(own.Read("BROAD.DAT"), f);
        std::string report = own.Read("RUVIZ.DAT");
        EXPECT_NE(report.find(Line(MSG_FILE_CONTENT) + kEditFailed), std::string::npos);
        EXPECT_EQ(report.find(kWritten), std::string::npos);
        EXPECT_EQ(report.find(kEmpty), std::string::npos);
    }
}

TEST_F(BroadcastTest, EntriesThatWouldNotReadBackAreRefused) {
    // Each case takes a valid COM2 request for the listed scale 1 and spoils one field.
    // AddToBroadcastList refuses it with BAD_PARAMETER, so scale 1 keeps its old line, and the
    // report has the case's message right before kEditFailed.
    dir.Write("BROAD.DAT", "COM1:19200,n,8,1,0 1\r\n");
    struct Case {
        const char* what;
        int message;
        void (*set)(CRequest&);
    } cases[] = {
        {"scale too large", MSG_BAD_SCALE, [](CRequest& r) { r.scaleId = 1000000; }},
        {"scale unset", MSG_BAD_SCALE, [](CRequest& r) { r.scaleId = -1; }},
        {"no link", MSG_NO_CONNECTION, [](CRequest& r) { r.ClearAddress(); }},
        {"baud", MSG_BAD_BAUD, [](CRequest& r) { r.link.baud = 4000; }},
        {"usb baud", MSG_BAD_BAUD, [](CRequest& r) { r.SetUsbAddress("FT1"); r.link.baud = 50; }},
        {"channel", MSG_BAD_PORT, [](CRequest& r) { r.link.channel = 7; }},
        {"parity", MSG_BAD_PARITY, [](CRequest& r) { r.link.parity = PARITY_UNSET; }},
        {"data bits", MSG_BAD_DATABITS, [](CRequest& r) { r.link.dataBits = 9; }},
        {"stop bits", MSG_BAD_STOPBITS, [](CRequest& r) { r.link.stopBits = 12; }},
        {"blank in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT 12"); }},
        {"separator in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT,12"); }},
        {"dot in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT.12"); }},
        {"colon in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT:12"); }},
        {"star in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT*12"); }},
        // A text file ends at its first Ctrl-Z: the line and all after it
        // would be lost at the next read.
        {"end of text in name", MSG_NO_CONNECTION, [](CRequest& r) { r.SetUsbAddress("FT\x1a" "12"); }},
        {"name too long", MSG_NO_CONNECTION,
         [](CRequest& r) { r.SetUsbAddress(std::string(120, 'F').c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRequest req('E');
        Command(req, "COM2", "1");
        c.set(req);
        EXPECT_EQ(info.AddToBroadcastList(&req), BAD_PARAMETER);
        // The list read by the refused edit is written back as it was.
        info.WriteBroadcastFile();
        EXPECT_EQ(Broad(), "COM1:19200,n,8,1,0 1\r\n");
        std::string report = Reported();
        EXPECT_NE(report.find(Line(c.message) + kEditFailed), std::string::npos) << report;
    }
    // The longest name that still fits a line of 127 characters is taken.
    CRequest req('E');
    Command(req, "COM2", "2");
    // SetUsbAddress accepts 110 characters, and the editor inserts the entry with no error line.
    ASSERT_TRUE(req.SetUsbAddress(std::string(110, 'F').c_str()));
    info.AddToBroadcastList(&req);
    EXPECT_EQ(Reported(), kCreating + kInserted);
}

TEST_F(BroadcastTest, NoLinkNeverRemovesAListedScale) {
    dir.Write("BROAD.DAT", "COM1:19200,n,8,1,0 1\r\n");
    CRequest req('E');
    // ParseScale alone leaves the request with no link. Its refusal with MSG_NO_CONNECTION must
    // not act as a removal, so scale 1 keeps its line.
    ASSERT_GT(info.ParseScale(&req, "1"), 0);  // a scale with no link set
    info.AddToBroadcastList(&req);
    info.WriteBroadcastFile();
    EXPECT_EQ(Broad(), "COM1:19200,n,8,1,0 1\r\n");
    EXPECT_EQ(Reported(), kCreating + Line(MSG_NO_CONNECTION) + kEditFailed + kWritten);
}

TEST_F(BroadcastTest, DeletionEmptiesTheList) {
    dir.Write("BROAD.DAT", "COM1 1\r\nCOM2 2\r\n");
    CRequest req('E');
    Command(req, "COM3", "3");
    info.AddToBroadcastList(&req);
    // Deleting removes the file, and a second deletion with no file also succeeds.
    EXPECT_EQ(info.DeleteBroadcastFile(), SUCCESS);
    EXPECT_FALSE(dir.Exists("BROAD.DAT"));
    EXPECT_EQ(info.DeleteBroadcastFile(), SUCCESS);  // no file: gone all the same
    EXPECT_EQ(Reported(), kCreating + kInserted + kDeleted + kDeleted);
    info.AddToBroadcastList(&req);
    info.WriteBroadcastFile();
    // The file written after the next insertion holds only COM3, so the COM1 and COM2 lines read
    // before the deletion do not come back.
    EXPECT_EQ(Broad(), "COM3:19200,n,8,1,0 3\r\n");
}

TEST_F(BroadcastTest, DeletionThatFailsKeepsFileAndList) {
    ::mkdir("BROAD.DAT", 0755);
    // BROAD.DAT is a non-empty directory, so it cannot be removed as a file. The call returns
    // BAD_DATA and reports only MSG_FILE_WRITE, never kDeleted.
    dir.Write("BROAD.DAT/keep", "x");
    EXPECT_EQ(info.DeleteBroadcastFile(), BAD_DATA);
    EXPECT_TRUE(dir.Exists("BROAD.DAT/keep"));
    EXPECT_EQ(Reported(), Line(MSG_FILE_WRITE));
}

TEST_F(BroadcastTest, FailedWriteKeepsTheOldFile) {
    std::string file;
    // Forty lines of 22 bytes or more are far past the 100-byte limit set below.
    for (int i = 1; i <= 40; ++i)
        file += "COM1:19200,n,8,1,0 " + std::to_string(i) + "\r\n";
    dir.Write("BROAD.DAT", file);
    // Messages go to a memory stream rather than the report file, and the file size limit cannot
    // cut a memory stream short.
    info.SetMode(REPORT_CONSOLE);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    info.SetConsole(out, 0);
    CRequest req('E');
    Command(req, "COM3", "99");
    info.AddToBroadcastList(&req);

    // Files may not grow past 100 bytes while the list is written.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 100;
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // process. Both the limit and the signal are restored right after the one write, before any
    // check reads a file.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ResultCode written = info.WriteBroadcastFile();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // The console is detached before the stream is closed, so info never writes to a closed FILE.
    info.SetConsole(nullptr);
    std::fclose(out);
    std::string shown(buffer, size);
    std::free(buffer);
    EXPECT_EQ(written, BAD_DATA);
    EXPECT_EQ(Broad(), file);
    EXPECT_NE(shown.find(std::string(MessageText(MSG_FILE_WRITE)) + "\r\n"), std::string::npos);
    // "GRAVADO" is the word of kWritten, which must not appear after a failed write.
    EXPECT_EQ(shown.find("GRAVADO"), std::string::npos);
    // No temporary file is left beside it.
    struct stat st;
    char temp[64];
    // The temporary name is built from the process id, the same way it is looked for beside
    // BROAD.DAT.
    std::snprintf(temp, sizeof temp, "BROAD.DAT.%ld.tmp", static_cast<long>(getpid()));
    EXPECT_NE(::stat(temp, &st), 0);
}

TEST_F(BroadcastTest, RewriteKeepsTheFileMode) {
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    ::chmod("BROAD.DAT", 0640);
    Enter("COM3", "3");
    struct stat st;
    ASSERT_EQ(::stat("BROAD.DAT", &st), 0);
    // The rewritten file keeps the old file's 0640 permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Broad(), "COM1 1\r\nCOM3:19200,n,8,1,0 3\r\n");
}

TEST_F(BroadcastTest, WriteWithoutAListWritesNothing) {
    dir.Write("BROAD.DAT", "COM1 1\r\n");
    // No earlier edit read a list, so nothing is written, BAD_DATA is returned and no report file
    // is even created.
    EXPECT_EQ(info.WriteBroadcastFile(), BAD_DATA);
    EXPECT_EQ(Broad(), "COM1 1\r\n");
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

// ---- Long lists and entries that share an address ---------------------------------

namespace {

// One list entry as a test sets it up: an address (which sets the link
// type), a forced link type where it is not 0, and the settings.
struct EntrySpec {
    std::string address;
    // A type of 0 leaves the link type that SetAddress derived from the address. Any other value
    // overrides it, even where it does not fit the address.
    uint8_t type;
    uint16_t channel;
    int32_t baud;
    uint8_t parity;
    uint8_t dataBits;
    // Stop bits are in tenths, as CRequest holds them: 10 is one, 20 is two.
    int8_t stopBits;
    int32_t scale;
};

void SetEntry(CRequest& r, const EntrySpec& e) {
    // An empty address clears the link instead. An address that SetAddress refuses fails the test
    // and ends only this helper.
    if (e.address.empty())
        r.ClearAddress();
    else
        ASSERT_TRUE(r.SetAddress(e.address.c_str())) << e.address;
    // The address as written, in its own case (a COM name is otherwise
    // kept in capitals).
    std::snprintf(r.address, sizeof r.address, "%s", e.address.c_str());
    // addressLength must match the text just copied, since that text may differ in case from what
    // SetAddress stored.
    r.addressLength = static_cast<int32_t>(e.address.size());
    if (e.type)
        r.link.linkType = e.type;
    r.link.channel = e.channel;
    r.link.baud = e.baud;
    r.link.parity = e.parity;
    r.link.dataBits = e.dataBits;
    r.link.stopBits = e.stopBits;
    r.scaleId = e.scale;
}

CRequestList* ListOf(const std::vector<EntrySpec>& entries) {
    // The caller owns the returned list, released either by info.FreeQueue through info.queue or
    // by a unique_ptr.
    auto* list = new CRequestList;
    for (const EntrySpec& e : entries)
        SetEntry(*list->AddNew('E'), e);
    return list;
}

// The alignment as each entry's walk over the rest of the list, looking for
// its address after it: what the grouping of the entries by address must
// come to.
void AlignByWalking(CRequestList& list, CRequest* command) {
    // Each entry walks over all later entries, so the cost grows with the square of the list
    // length. NormaliseQueue must end with the same settings.
    for (CRequest* entry = list.First(); entry; entry = list.Next()) {
        if (command) {
            entry->platform = command->platform;
            entry->flags = command->flags;
            // An entry with no address takes the command's whole link. From then on its name
            // matches the command's address, so it passes that link on to later entries of that
            // address.
            if (entry->address[0] == 0)
                entry->CopyLinkFrom(*command);
        }
        // Later entries with the same link name take the serial settings if USB or COM, and the
        // port if TCP or COM; a LINK_NONE entry takes neither. Each earlier entry overwrites the
        // later ones in turn, so an ordinary group ends with its first entry's settings.
        for (CRequest* other = list.FindNextByAddress(entry->link.name); other;
             other = list.FindNextByAddress(entry->link.name)) {
            const uint8_t type = other->link.linkType;
            if (type == LINK_USB || type == LINK_COM)
                CInfo::CopySerial(other, entry);
            if (type == LINK_TCP || type == LINK_COM)
                CInfo::CopyPort(other, entry);
        }
        // FindNextByAddress moved the cursor; Seek puts it back on entry so that Next continues
        // from there.
        list.Seek(entry);
    }
}

// Each entry as "address/type/channel/baud/parity/data/stop/scale/platform/flags".
std::vector<std::string> Settings(CRequestList& list) {
    // One text per entry, holding every aligned field, so a whole list compares in one EXPECT_EQ
    // and a mismatch shows which entry differs.
    std::vector<std::string> out;
    for (CRequest* r = list.First(); r; r = list.Next()) {
        char text[700];
        std::snprintf(text, sizeof text, "%s/%d/%d/%d/%d/%d/%d/%d/%d/%u", r->address, r->link.linkType,
                      r->link.channel, static_cast<int>(r->link.baud), r->link.parity, r->link.dataBits,
                      r->link.stopBits, static_cast<int>(r->scaleId), r->platform, r->flags);
        out.push_back(text);
    }
    return out;
}

}  // namespace

TEST_F(BroadcastTest, EntriesOnOneAddressTakeTheFirstEntrysSettings) {
    // In "others between", tcp1b takes tcp1's port 4001 but keeps its own 9600,odd,7,20, since TCP
    // entries take only the port. In "a command's address listed later", com1b first gives com1c
    // channel 2. Then the address-less entry takes the command's COM1 channel 4 link and gives
    // com1c channel 4, which stays.
    const EntrySpec com1{"COM1", 0, 1, 9600, PARITY_EVEN, 7, 20, 1};
    const EntrySpec com1b{"com1", 0, 2, 19200, PARITY_NONE, 8, 10, 2};
    const EntrySpec com1c{"Com1", 0, 3, 38400, PARITY_ODD, 8, 15, 3};
    const EntrySpec tcp1{"10.0.0.1", 0, 4001, 19200, PARITY_NONE, 8, 10, 4};
    const EntrySpec tcp2{"10.0.0.2", 0, 4002, 19200, PARITY_NONE, 8, 10, 5};
    const EntrySpec tcp1b{"10.0.0.1", 0, 4003, 9600, PARITY_ODD, 7, 20, 6};
    const EntrySpec usb{"FTAB", 0, 0, 38400, PARITY_NONE, 8, 10, 7};
    const EntrySpec usbb{"ftab", 0, 0, 9600, PARITY_EVEN, 7, 20, 8};
    const EntrySpec none{"", 0, 2, 9600, PARITY_ODD, 7, 20, 9};
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        bool command;  // a load's command request on COM1, channel 4
        // Per entry: channel, baud, parity, data bits, stop bits afterwards.
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"three on one port, by case", {com1, com1b, com1c}, false,
         {{1, 9600, PARITY_EVEN, 7, 20}, {1, 9600, PARITY_EVEN, 7, 20}, {1, 9600, PARITY_EVEN, 7, 20}}},
        {"others between", {tcp1, tcp2, com1, tcp1b}, false,
         {{4001, 19200, PARITY_NONE, 8, 10}, {4002, 19200, PARITY_NONE, 8, 10}, {1, 9600, PARITY_EVEN, 7, 20}, {4001, 9600, PARITY_ODD, 7, 20}}},
        {"serial number by case", {usbb, usb}, false, {{0, 9600, PARITY_EVEN, 7, 20}, {0, 9600, PARITY_EVEN, 7, 20}}},
        {"no address, no command", {none, com1b}, false, {{2, 9600, PARITY_ODD, 7, 20}, {2, 19200, PARITY_NONE, 8, 10}}},
        // An entry without an address takes the command's link, and then gives
        // it to the later entries of the command's address.
        {"no address, with a command", {none, com1b}, true,
         {{4, 19200, PARITY_NONE, 8, 10}, {4, 19200, PARITY_NONE, 8, 10}}},
        {"a command's address listed later", {com1b, none, com1c}, true,
         {{2, 19200, PARITY_NONE, 8, 10}, {4, 19200, PARITY_NONE, 8, 10}, {4, 19200, PARITY_NONE, 8, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRequest cmd('U');
        // The command's link is COM1 at 19200,n,8,1, channel 4, used only by the cases that pass
        // the command.
        Command(cmd, "COM1:19200,n,8,1,4", "30,D");
        info.queue = ListOf(c.entries);
        // NormaliseQueue aligns info.queue in place and leaves both its cursor and current unset,
        // so a caller starts with First.
        info.NormaliseQueue(c.command ? &cmd : nullptr);
        EXPECT_EQ(info.queue->Cursor(), nullptr);
        EXPECT_EQ(info.queue->current, nullptr);
        size_t i = 0;
        for (CRequest* r = info.queue->First(); r; r = info.queue->Next(), ++i) {
            ASSERT_LT(i, c.expected.size());
            const std::vector<int>& e = c.expected[i];
            EXPECT_EQ((std::vector<int>{r->link.channel, static_cast<int>(r->link.baud), r->link.parity,
                                        r->link.dataBits, r->link.stopBits}),
                      e)
                << "entry " << i;
        }
        // The count check catches a queue that lost or gained entries.
        EXPECT_EQ(i, c.expected.size());
        info.FreeQueue();
    }
}

// Lists drawn at random from a few addresses, in several cases and of each
// link type, with entries of no address and link types that do not fit the
// address: aligned as by each entry's walk over the rest of the list.
TEST_F(BroadcastTest, GroupingByAddressAlignsAsEachEntrysWalk) {
    const char* addresses[] = {"COM1", "com1", "COM2", "10.0.0.1", "10.0.0.2", "FTAB", "ftab", "FTCD", ""};
    // Four of the eight types are 0, so about half the entries keep the type their address gives.
    // The rest force TCP, USB, COM or LINK_NONE, also onto addresses that do not fit.
    const uint8_t types[] = {0, 0, 0, 0, LINK_TCP, LINK_USB, LINK_COM, LINK_NONE};
    const int32_t bauds[] = {9600, 19200, 38400};
    // A linear congruential generator with a fixed seed draws the same 300 lists on every run.
    uint32_t seed = 777;
    auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<EntrySpec> entries;
        const uint32_t length = 1 + random(14);
        // Braced initializers are evaluated left to right, so each field's draw comes in a fixed
        // order.
        for (uint32_t i = 0; i < length; ++i)
            entries.push_back({addresses[random(9)], types[random(8)], static_cast<uint16_t>(random(5)),
                               bauds[random(3)], static_cast<uint8_t>(random(3)), static_cast<uint8_t>(7 + random(2)),
                               static_cast<int8_t>(random(2) ? 10 : 20), static_cast<int32_t>(i + 1)});
        CRequest cmd('U');
        Command(cmd, random(2) ? "COM1:9600,p,7,2,3" : "10.0.0.2,5000", "40,D,S");
        // Two rounds in three pass the command.
        const bool withCommand = random(3) != 0;

        // Two copies of the same entries: one aligned by the reference walk, the other by
        // NormaliseQueue.
        std::unique_ptr<CRequestList> walked(ListOf(entries));
        AlignByWalking(*walked, withCommand ? &cmd : nullptr);
        info.queue = ListOf(entries);
        info.NormaliseQueue(withCommand ? &cmd : nullptr);
        EXPECT_EQ(Settings(*info.queue), Settings(*walked));
        info.FreeQueue();
        // The first failing round ends the test, so its messages are not buried under up to 300
        // more.
        if (HasFailure())
            return;
    }
}

// A list of a few hundred scales, some of them twice on one address: the
// queue holds them in the list's order, the command's scale after them, and
// their ENQ and 'M' from the last to the first; an edit changes only its
// own line.
TEST_F(BroadcastTest, LongListKeepsItsOrderInTheQueueAndTheEdits) {
    const int count = 300;
    std::string file;
    std::string order, after;
    for (int i = 1; i <= count; ++i) {
        file += "127.0.0." + std::to_string(1 + i % 7) + "," + std::to_string(3000 + i) + " " + std::to_string(i) +
                "\r\n";
        order += "E" + std::to_string(i) + " ";
    }
    order += "E999 U999";
    // i runs 999, then 300 down to 1: the command's scale first, then the listed ones from last to
    // first.
    for (int i = 999; i > 0; i = i == 999 ? count : i - 1)
        order += " Q" + std::to_string(i) + " M" + std::to_string(i);
    dir.Write("BROAD.DAT", file);
    CRequest cmd('U');
    Command(cmd, "COM3", "999");
    info.BuildQueue(&cmd);
    // Entry i is scale i + 1, whose address first appears at scale 1 + i % 7, so its port becomes
    // 3000 + 1 + i % 7. For i = 7 (scale 8) that gives 3001, scale 1's port.
    EXPECT_EQ(Order(), order);
    // Every entry took the port of the first entry of its address.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(Entry(i)->link.channel, 3000 + 1 + i % 7) << "entry " << i;
    info.FreeQueue();

    // Removing a scale in the middle, adding one at the end and changing
    // one, each on the list as the edit before left it.
    CRequest req('M');
    Command(req, "COM5", "150");
    EXPECT_EQ(info.RemoveFromBroadcastList(&req), SUCCESS);
    EXPECT_EQ(info.WriteBroadcastFile(), SUCCESS);
    Enter("COM5:9600,n,8,1,0", "1000");
    Enter("10.1.1.1,4000", "151");
    std::string expected = file;
    const std::string removed = "127.0.0." + std::to_string(1 + 150 % 7) + ",3150 150\r\n";
    expected.erase(expected.find(removed), removed.size());
    const std::string changed = "127.0.0." + std::to_string(1 + 151 % 7) + ",3151 151\r\n";
    expected.replace(expected.find(changed), changed.size(), "10.1.1.1,4000 151\r\n");
    expected += "COM5:9600,n,8,1,0 1000\r\n";
    EXPECT_EQ(Broad(), expected);
    EXPECT_EQ(Reported(), kCreating + kRemoved + kWritten + kCreating + kInserted + kWritten + kCreating + kChanged +
                              kWritten);
}

// The entries of a list that is only read and written back, and those of a
// load's queue before it runs, hold no data block.
TEST_F(BroadcastTest, ListEntriesHoldNoDataBlock) {
    dir.Write("BROAD.DAT", "COM1 1\r\n10.0.0.1,4001 2\r\nFTAB:38400,n,8,1 3\r\n");
    Enter("COM2", "4");
    // After Enter, info.queue still holds the edited list, which is freed before the load's queue
    // is built from the same file.
    ASSERT_NE(info.queue, nullptr);
    for (CRequest* r = info.queue->First(); r; r = info.queue->Next())
        EXPECT_FALSE(r->data.Taken() || r->filePath.Taken()) << r->scaleId;
    info.FreeQueue();
    CRequest cmd('U');
    Command(cmd, "COM3", "5");
    // BuildQueue builds anew only because FreeQueue emptied info.queue; the new scale 4 now sits
    // in the file, so the queue lists five entries.
    info.BuildQueue(&cmd);
    EXPECT_EQ(Order(), "E1 E2 E3 E4 E5 U5 Q5 M5 Q4 M4 Q3 M3 Q2 M2 Q1 M1");
    for (CRequest* r = info.queue->First(); r; r = info.queue->Next())
        EXPECT_FALSE(r->data.Taken() || r->filePath.Taken()) << r->command << r->scaleId;
}
