// Runs one console input operation or menu for the tests and prints what it
// returned, after a line that starts with "=":
//   menu_driver number MAX MASK     ReadNumber
//   menu_driver signed MAX MASK     ReadSignedNumber
//   menu_driver text SIZE MASK      ReadText (the text is printed in hex)
//   menu_driver yesno [PROMPT]      AskYesNo (no PROMPT: a null prompt)
//   menu_driver keys N              N codes from WaitKey
//   menu_driver poll                PollKey until it returns a key
//   menu_driver menu [slow]         a small menu with options A and E;
//                                   "slow" pauses 300 ms after a refused
//                                   key, in a wait for something else than
//                                   a key, before the next flush
//   menu_driver line [extra] [FIELD=VALUE...]
//                                   the link and scale menu on a request
//                                   whose fields are set first (type, addr,
//                                   channel, baud, parity, data, stop, id,
//                                   plat, radio); "extra" adds an option X
//                                   (counts) and a key Q that is accepted but
//                                   not carried out. At the end the request's
//                                   settings are printed.
// Before the operation starts, earlier keys are flushed (which puts the
// terminal into raw mode) and "> " is shown, so a test that has seen it can
// type at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

#include "menus/CBaseMenu.h"
#include "menus/CLineMenu.h"
#include "platform/console.h"
#include "platform/psignals.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

class Probe : public CBaseMenu {
public:
    void Print() override {}
    int Accept() override { return 0; }
    int Dispatch() override { return 0; }
};

// Options A (counts) and E (leaves); shows how often A was chosen. Every key
// that reaches Accept is shown as "<code>", so that a test sees when a
// refused key has been taken. A slow menu is busy for a while after a
// refused key, as a loaded machine may leave it between the key and the
// flush that comes before the next one is read.
class CountMenu : public CBaseMenu {
public:
    explicit CountMenu(bool slow) : slow(slow) {}
    const bool slow;
    int count = 0;
    void Print() override {
        plat::ConsolePrintf("    Teste\n    -----\n A. conta  [%d]\n E. Encerra este menu\n", count);
    }
    int Accept() override {
        plat::ConsolePrintf("<%d>", key);
        if (key == 27 || key == 'e')
            key = 'E';
        if (key == 'a')
            key = 'A';
        int accepted = key == 'A' || key == 'E';
        if (!accepted && slow) {
            std::fflush(stdout);
            poll(nullptr, 0, 300);  // a wait, like a job's, for no key
        }
        return accepted;
    }
    int Dispatch() override {
        if (key == 'E')
            return 0;
        ++count;
        return 1;
    }
};

// A command menu with one option of its own.
class ExtraMenu : public CLineMenu {
public:
    explicit ExtraMenu(CRequest* r) : CLineMenu(r) {}
    int count = 0;
    void PrintExtra() override {
        plat::ConsolePrintf(" X. opcao eXtra                          [%4d]\n", count);
    }
    int AcceptExtra() override {
        if (key == 'x' || key == 'q')
            key = static_cast<int8_t>(key - 'a' + 'A');
        return key == 'X' || key == 'Q';
    }
    int DispatchExtra() override {
        if (key == 'X') {
            ++count;
            return 1;
        }
        return CLineMenu::DispatchExtra();
    }
};

int RunLine(int argc, char** argv) {
    theInfo.SetMode(REPORT_CONSOLE);
    CRequest request('V');
    request.SetDefaults();
    bool extra = false;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        if (!std::strcmp(arg, "extra")) {
            extra = true;
            continue;
        }
        if (!eq)
            return 2;
        std::string field(arg, eq);
        const char* v = eq + 1;
        long n = std::strtol(v, nullptr, 10);
        if (field == "type") {
            request.link.linkType = static_cast<uint8_t>(n);
        } else if (field == "addr") {
            std::snprintf(request.address, sizeof request.address, "%s", v);
            request.addressLength = static_cast<int32_t>(std::strlen(request.address));
        } else if (field == "channel") {
            request.link.channel = static_cast<uint16_t>(n);
        } else if (field == "baud") {
            request.link.baud = static_cast<int32_t>(n);
        } else if (field == "parity") {
            request.link.parity = static_cast<uint8_t>(n);
        } else if (field == "data") {
            request.link.dataBits = static_cast<uint8_t>(n);
        } else if (field == "stop") {
            request.link.stopBits = static_cast<int8_t>(n);
        } else if (field == "id") {
            request.scaleId = static_cast<int32_t>(n);
        } else if (field == "plat") {
            request.platform = static_cast<uint16_t>(n);
        } else if (field == "radio") {
            n ? request.SetRadio() : request.ClearRadio();
        } else {
            return 2;
        }
    }
    int r;
    if (extra) {
        ExtraMenu menu(&request);
        r = menu.Run();
        std::printf("=extra %d\n", menu.count);
    } else {
        CLineMenu menu(&request);
        r = menu.Run();
    }
    const LinkParams& l = request.link;
    std::printf("=run %d type %u addr [%s] channel %u timeouts %u %u baud %d parity %u data %u stop %d "
                "id %d plat %u radio %u\n",
                r, l.linkType, l.name ? l.name : "(null)", l.channel, static_cast<unsigned>(l.readTimeout),
                static_cast<unsigned>(l.writeTimeout), static_cast<int>(l.baud), l.parity, l.dataBits,
                l.stopBits, static_cast<int>(request.scaleId), request.platform, request.IsRadio() ? 1u : 0u);
    return 0;
}

void Ready(CBaseMenu& m) {
    m.FlushKeys();
    plat::ConsolePrintf("> ");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As every program of the suite starts.
    plat::TakeEndingSignals();
    if (argc < 2)
        return 2;
    const char* op = argv[1];
    int a = argc > 2 ? std::atoi(argv[2]) : 0;
    int b = argc > 3 ? std::atoi(argv[3]) : 0;
    Probe probe;
    if (!std::strcmp(op, "number") || !std::strcmp(op, "signed")) {
        Ready(probe);
        int32_t value = -777;
        int n = op[0] == 'n' ? probe.ReadNumber(&value, a, b) : probe.ReadSignedNumber(&value, a, b);
        std::printf("\n=count %d value %d\n", n, static_cast<int>(value));
    } else if (!std::strcmp(op, "text")) {
        Ready(probe);
        char buf[600];
        std::memset(buf, '#', sizeof buf);
        int n = probe.ReadText(a > 0 ? buf : nullptr, a, b);
        std::printf("\n=count %d hex ", n);
        for (int i = 0; i < n + 1 && i < static_cast<int>(sizeof buf); ++i)
            std::printf("%02x", static_cast<unsigned char>(buf[i]));
        std::printf("\n");
    } else if (!std::strcmp(op, "yesno")) {
        Ready(probe);
        int answer = probe.AskYesNo(argc > 2 ? argv[2] : nullptr);
        std::printf("=answer %d\n", answer);
    } else if (!std::strcmp(op, "keys")) {
        Ready(probe);
        for (int i = 0; i < a; ++i)
            std::printf("=key %d\n", probe.WaitKey());
    } else if (!std::strcmp(op, "poll")) {
        Ready(probe);
        int k;
        while ((k = probe.PollKey()) == -1)
            plat::ConsoleWaitInput(50);
        std::printf("=poll %d\n", k);
    } else if (!std::strcmp(op, "menu")) {
        CountMenu menu(argc > 2 && !std::strcmp(argv[2], "slow"));
        int r = menu.Run();
        std::printf("=run %d count %d\n", r, menu.count);
    } else if (!std::strcmp(op, "line")) {
        return RunLine(argc, argv);
    } else {
        return 2;
    }
    return 0;
}
