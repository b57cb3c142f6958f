// The USB link through the stand-in D2XX library: binding, the setting calls
// of an open, failing statuses, reads in chunks, writes, and a scale reached
// over a TCP bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "EnvGuard.h"
#include "LinkTestUtil.h"
#include "LoopbackPeer.h"
#include "StandinD2xx.h"
#include "links/CConnectLine.h"
#include "links/CConnectUsb.h"
#include "links/D2xx.h"
#include "platform/pdll.h"

namespace {

class UsbLink : public ::testing::Test {
protected:
    StandinD2xx standin{SCALE_STANDIN_DIR};
    CConnectLine line;
    uint32_t status = 0;
    char serial[8] = "SCALE1";

    void SetUp() override { standin.AddDevice(serial); }
};

}  // namespace

TEST(UsbDriver, MissingLibraryShowsTheMessageForEveryLink) {
    d2xx::SetLibraryName("/nonexistent/libftd2xx.so");
    CConnectLine line;
    uint32_t status = 0;
    char serial[] = "SCALE1";
    // Two passes: the message and the NEW|FAILED status are expected on the second attach too, so
    // a failed load must be reported again each time rather than only once.
    for (int i = 0; i < 2; ++i) {
        LinkParams p = UsbLinkParams(serial);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nullptr, line.Attach(status, p));
        EXPECT_EQ("Ftd2xx.dll: Erro: A DLL n\xE3o pode ser utilizada!\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
    }
    CConnectUsb usb;  // built all the same; every call reports 1
    EXPECT_FALSE(usb.DriverLoaded());
    CConnectList list;
    LinkParams p = UsbLinkParams(serial);
    EXPECT_EQ(0, usb.Open(&list, p));
    EXPECT_EQ(1, usb.Status());
    d2xx::SetLibraryName(nullptr);
}

// BindEntries fills one slot per name in d2xx::kEntryNames through the resolver it is given and
// returns 1 only when every slot resolves; passing the resolver in is what lets the lambda below
// hide a single name.
TEST(UsbDriver, EveryEntryPointMustBePresent) {
    StandinD2xx standin(SCALE_STANDIN_DIR);
    void* library = plat::LoadLibrary(standin.Path().c_str());
    ASSERT_NE(nullptr, library);
    void* entries[d2xx::ENTRY_COUNT] = {};
    EXPECT_EQ(1, d2xx::BindEntries(library, entries, plat::GetProcAddress));
    for (void* e : entries)
        EXPECT_NE(nullptr, e);
    // The same library without FT_SetBreakOff is refused as a whole.
    auto withoutBreakOff = [](void* lib, const char* name) -> void* {
        return std::string(name) == "FT_SetBreakOff" ? nullptr : plat::GetProcAddress(lib, name);
    };
    EXPECT_EQ(0, d2xx::BindEntries(library, entries, withoutBreakOff));
    // A refused bind still leaves the hidden entry's slot null, so the caller cannot use a partly
    // bound table by mistake.
    EXPECT_EQ(nullptr, entries[d2xx::E_SetBreakOff]);
    plat::FreeLibrary(library);
    // These two checks pin the order of kEntryNames, which the E_ indices such as E_SetBreakOff
    // rely on to reach the right slot.
    EXPECT_STREQ("FT_ListDevices", d2xx::kEntryNames[0]);
    EXPECT_STREQ("FT_SetEventNotification", d2xx::kEntryNames[23]);
}

// The expected log is the whole open sequence in order; FT_SetTimeouts carries readTimeout and
// writeTimeout straight through (300 and 250), and the remaining values come from UsbLinkParams.
TEST_F(UsbLink, OpenSetsTheDeviceUp) {
    LinkParams p = UsbLinkParams(serial);
    p.readTimeout = 300;
    p.writeTimeout = 250;
    CConnect* link = line.Attach(status, p);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW), status);
    EXPECT_EQ(
        "FT_OpenEx SCALE1 1\n"
        "FT_ResetDevice\n"
        "FT_SetBaudRate 19200\n"
        "FT_SetDataCharacteristics 8 0 0\n"
        "FT_SetFlowControl 0 0 0\n"
        "FT_SetChars 0 0 0 0\n"
        "FT_SetEventNotification 0\n"
        "FT_SetTimeouts 300 250\n",
        standin.CallLog());
    // Release returns 1 when the last holder lets go and the device is closed.
    EXPECT_EQ(1, line.Release(link));
    // Cutting the log at its last "FT_" checks that FT_Close is the final call made, not merely
    // present.
    EXPECT_EQ("FT_Close\n", standin.CallLog().substr(standin.CallLog().rfind("FT_")));
}

// The log prints FT_SetDataCharacteristics arguments in the library's order (word length, stop
// bits, parity), so stop 15 with PARITY_SPACE is expected as "8 1 4" and stop 20 with PARITY_ODD
// as "7 2 1". Each refused setting opens the device and then closes it, returning 0 with status 6.
TEST_F(UsbLink, SerialSettingsAndTheirRefusals) {
    struct Case {
        int32_t baud;
        uint8_t parity, data;
        int8_t stop;
        int opens;
        uint8_t status;
        const char* call;  // the setting call expected in the log
    } cases[] = {
        {14400, PARITY_NONE, 8, 10, 1, 0, "FT_SetBaudRate 14400"},
        {921600, PARITY_NONE, 8, 10, 1, 0, "FT_SetBaudRate 921600"},
        {19200, PARITY_SPACE, 8, 15, 1, 0, "FT_SetDataCharacteristics 8 1 4"},
        {19200, PARITY_ODD, 7, 20, 1, 0, "FT_SetDataCharacteristics 7 2 1"},
        {19200, PARITY_MARK, 5, 10, 1, 0, "FT_SetDataCharacteristics 5 0 3"},
        {50, PARITY_NONE, 8, 10, 0, 6, "FT_Close"},
        {19200, PARITY_NONE, 9, 10, 0, 6, "FT_Close"},
        {19200, 7, 8, 10, 0, 6, "FT_Close"},
        {19200, PARITY_NONE, 8, 12, 0, 6, "FT_Close"},
    };
    // Reset plus AddDevice before each case leaves only this case's calls in the log for the find
    // below.
    for (const Case& c : cases) {
        standin.Reset();
        standin.AddDevice(serial);
        CConnectUsb usb;
        CConnectList list;
        LinkParams p = UsbLinkParams(serial);
        p.baud = c.baud;
        p.parity = c.parity;
        p.dataBits = c.data;
        p.stopBits = c.stop;
        EXPECT_EQ(c.opens, usb.Open(&list, p)) << c.call;
        EXPECT_EQ(c.status, usb.Status()) << c.call;
        EXPECT_NE(std::string::npos, standin.CallLog().find(c.call)) << c.call << "\n" << standin.CallLog();
        // A refused setting must stop the open before the time-outs are set and before anything is
        // begun on the link.
        if (!c.opens) {
            EXPECT_EQ(0, usb.BeginCount());
            EXPECT_EQ(std::string::npos, standin.CallLog().find("FT_SetTimeouts"));
        }
        usb.Close();
    }
}

// Fail makes the named entry return the given status; Open then returns 0, Status reports that
// exact status, and the list stays empty, so a half-opened link is never registered.
TEST_F(UsbLink, FailingStatusesStopTheOpen) {
    const struct {
        const char* entry;
        unsigned status;
    } cases[] = {{"FT_OpenEx", 3}, {"FT_ResetDevice", 4}, {"FT_SetBaudRate", 7},
                 {"FT_SetFlowControl", 4}, {"FT_SetChars", 5}};
    for (const auto& c : cases) {
        standin.Reset();
        standin.AddDevice(serial);
        standin.Fail(c.entry, c.status);
        CConnectUsb usb;
        CConnectList list;
        LinkParams p = UsbLinkParams(serial);
        EXPECT_EQ(0, usb.Open(&list, p)) << c.entry;
        EXPECT_EQ(c.status, usb.Status()) << c.entry;
        EXPECT_EQ(0, list.Count());
    }
    // Statuses of the event notification and time-outs do not matter.
    standin.Reset();
    standin.AddDevice(serial);
    standin.Fail("FT_SetTimeouts", 4);
    standin.Fail("FT_SetEventNotification", 4);
    CConnectUsb usb;
    CConnectList list;
    LinkParams p = UsbLinkParams(serial);
    EXPECT_EQ(1, usb.Open(&list, p));
    usb.Close();

    char unknown[] = "NOSUCH";
    LinkParams q = UsbLinkParams(unknown);
    EXPECT_EQ(nullptr, line.Attach(status, q));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_NEW | ATTACH_FAILED), status);
}

// Attach matches the serial without regard to case and ignores the channel: the second attach gets
// the same link, is flagged SHARED, has its channel rewritten to 0, and the device is opened once.
// Each Release drops one holder: 0 while one remains, 1 on the last.
TEST_F(UsbLink, ReusedWhateverTheChannel) {
    LinkParams p = UsbLinkParams(serial);
    CConnect* link = line.Attach(status, p);
    ASSERT_NE(nullptr, link);
    char lower[] = "scale1";
    LinkParams q = UsbLinkParams(lower);
    q.channel = 3;
    EXPECT_EQ(link, line.Attach(status, q));
    EXPECT_EQ(static_cast<uint32_t>(ATTACH_SHARED), status);
    EXPECT_EQ(0, q.channel);
    EXPECT_EQ(1, standin.OpenCount());
    EXPECT_EQ(0, line.Release(link));
    EXPECT_EQ(1, line.Release(link));
}

// 5000 queued bytes arrive as FT_Read 4097 then FT_Read 903 (4097 + 903 = 5000), and RxStats
// reports those two sizes as largest and smallest. The final 'z' would show a lost or reordered
// tail.
TEST_F(UsbLink, ReadsTheQueueInChunksOfTheBuffer) {
    LinkParams p = UsbLinkParams(serial);
    CConnect* link = line.Attach(status, p);
    ASSERT_NE(nullptr, link);
    std::string bytes(5000, 'r');
    bytes.back() = 'z';
    ASSERT_TRUE(standin.Inject(serial, bytes));
    EXPECT_EQ(bytes, ReadFromLink(line, link, bytes.size()));
    const std::string log = standin.CallLog();
    EXPECT_NE(std::string::npos, log.find("FT_Read 4097\nFT_Read 903\n")) << log;
    uint32_t largest, smallest, total;
    line.RxStats(link, largest, smallest, total);
    EXPECT_EQ(4097u, largest);
    EXPECT_EQ(903u, smallest);
    EXPECT_EQ(5000u, total);
    line.Release(link);
}

TEST_F(UsbLink, WritesWholeSplitStalledAndFailing) {
    LinkParams p = UsbLinkParams(serial);
    CConnect* link = line.Attach(status, p);
    ASSERT_NE(nullptr, link);
    // The literal is split so that \x02 and \x03 do not swallow the digits and letters after them
    // as hex; 1 + 7 + 1 + 2 gives the explicit 11.
    const std::string frame("\x02" "0123456\x03" "ab", 11);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(frame.data());
    uint32_t count = 0;
    EXPECT_NE(0, line.Broadcast(data, 11, count));
    EXPECT_EQ(11u, count);
    EXPECT_EQ(frame, standin.TakeWritten(serial));

    // With three bytes taken per call, Broadcast must keep writing (3, 3, 3, 2) until all 11 are
    // out before it reports success.
    standin.SetWriteLimit(3);  // taken three bytes at a time
    EXPECT_NE(0, line.Broadcast(data, 11, count));
    EXPECT_EQ(11u, count);
    EXPECT_EQ(frame, standin.TakeWritten(serial));

    standin.SetWriteLimit(0);  // accepted, never written: gives up
    EXPECT_EQ(0, line.Broadcast(data, 11, count));
    EXPECT_EQ(0u, count);

    standin.SetWriteLimit(-1);
    standin.Fail("FT_Write", 4);
    EXPECT_EQ(0, line.Broadcast(data, 11, count));
    EXPECT_EQ(0u, count);
    // The cast reaches the USB link's Status, which keeps the FT_Write failure status.
    EXPECT_EQ(4, static_cast<CConnectUsb*>(link)->Status());
    line.Release(link);
}

TEST_F(UsbLink, ScaleReachedThroughTheTcpBridge) {
    // The guard is taken before setenv so the device list does not outlive this test.
    EnvGuard guard("FTD2XX_STANDIN_DEVICES");
    LoopbackPeer scale;
    // Devices are separated by ';'; SCALEB is bridged to the loopback peer, while OTHER shows that
    // a preceding entry does not block the match.
    const std::string devices = "OTHER;SCALEB=127.0.0.1:" + std::to_string(scale.Port());
    setenv("FTD2XX_STANDIN_DEVICES", devices.c_str(), 1);
    scale.SetHandler([](LoopbackPeer& peer, const std::string& chunk) {
        if (chunk.find('\x05') != std::string::npos)
            peer.Send(std::string("\x06", 1));
    });
    char name[] = "SCALEB";
    LinkParams p = UsbLinkParams(name);
    CConnect* link = line.Attach(status, p);
    ASSERT_NE(nullptr, link);
    // Waiting for the bridge to be accepted before writing keeps the 0x05 from being sent before
    // the peer is connected.
    ASSERT_TRUE(scale.WaitAccepted(1));
    uint32_t count = 0;
    EXPECT_NE(0, line.Broadcast(reinterpret_cast<const uint8_t*>("\x05"), 1, count));
    EXPECT_EQ("\x06", ReadFromLink(line, link, 1));
    EXPECT_EQ("\x05", scale.Received());
    line.Release(link);
    EXPECT_TRUE(scale.WaitDisconnected());
}

// In production the library is found by name through the usual search. The
// search path is fixed at process start, so the check runs this test again in
// a child process started with LD_LIBRARY_PATH naming the stand-in's folder.
TEST(UsbDriver, FoundByNameOnTheLibraryPath) {
    // The child branch exits 42 only when the driver loaded under the plain name libftd2xx.so; a
    // child that never reaches this line cannot produce 42.
    if (std::getenv("USB_TEST_CHILD")) {
        CConnectUsb usb;
        std::exit(usb.DriverLoaded() && std::string(d2xx::LibraryName()) == "libftd2xx.so" ? 42 : 3);
    }
    const std::string self = "/proc/self/exe";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LD_LIBRARY_PATH", SCALE_STANDIN_DIR, 1);
        setenv("USB_TEST_CHILD", "1", 1);
        execl(self.c_str(), self.c_str(), "--gtest_filter=UsbDriver.FoundByNameOnTheLibraryPath", nullptr);
        // _exit is used if execl fails, so the forked copy does not run the parent's exit handlers
        // or flush its buffers.
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(42, WEXITSTATUS(wstatus));  // the child really ran the check
}
