// Runs one console input operation or menu for the tests and prints what it
// returned, after a line that starts with "=":
//   menu_driver number MAX MASK     ReadNumber
//   menu_driver signed MAX MASK     ReadSignedNumber
//   menu_driver text SIZE MASK      ReadText (the text is printed in hex)
//   menu_driver yesno [PROMPT]      AskYesNo (no PROMPT: a null prompt)
//   menu_driver keys N              N codes from WaitKey
//   menu_driver poll                PollKey until it returns a key
//   menu_driver menu                a small menu with options A and E
// Before the operation starts, earlier keys are flushed (which puts the
// terminal into raw mode) and "> " is shown, so a test that has seen it can
// type at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menus/CBaseMenu.h"
#include "platform/console.h"

namespace {

class Probe : public CBaseMenu {
public:
    void Print() override {}
    int Accept() override { return 0; }
    int Dispatch() override { return 0; }
};

// Options A (counts) and E (leaves); shows how often A was chosen. Every key
// that reaches Accept is shown as "<code>", so that a test sees when a
// refused key has been taken.
class CountMenu : public CBaseMenu {
public:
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
        return key == 'A' || key == 'E';
    }
    int Dispatch() override {
        if (key == 'E')
            return 0;
        ++count;
        return 1;
    }
};

void Ready(CBaseMenu& m) {
    m.FlushKeys();
    plat::ConsolePrintf("> ");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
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
        CountMenu menu;
        int r = menu.Run();
        std::printf("=run %d count %d\n", r, menu.count);
    } else {
        return 2;
    }
    return 0;
}
