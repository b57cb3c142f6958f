// The link and scale menu and the link settings menus, driven on a real
// pseudo-terminal as an operator would: wait for each prompt, type, check the
// screen and the request's settings at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuKeys.h"
#include "PtyProcess.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

// Each Session runs this driver with "line" put before the test's own arguments; the arguments
// given up front ("type=3", "addr=COM1", "id=123" and so on) preset the request that the menus
// then show.
const std::string kDriver = std::string(SCALE_DRIVER_DIR) + "/menu_driver";
// LC_ALL=C gives a byte terminal; kUtf8 is used only where a typed name must go in and come back
// as UTF-8.
const std::vector<std::string> kBytes = {"LC_ALL=C"};
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// Every menu screen ends with this prompt, so it is the default point at which Session waits after
// starting and after each Step.
const char kPrompt[] = "Item = ";

// The screen of the link and scale menu with its bracketed values, as Run
// shows it (a blank line before, the prompt after).
std::string LineScreen(const std::string& n, const std::string& b, const std::string& p,
                       const std::string& r, const std::string& c, const std::string& extra = "") {
    // Starts with the blank line that the menu prints before its title; extra goes between the C
    // line and the E line, which only the derived menu test uses, for its X option.
    return "\n    Configura o programa\n    --------------------\n"
           " N. tipo da coNexao                      [" + n + "]\n"
           " B. configura o identificador da Balanca [" + b + "]\n"
           " P. configura a Plataforma da Balanca    [" + p + "]\n"
           " R. uso do protocolo para Radio          [" + r + "]\n"
           " C. Configuracao da conexao              [" + c + "]\n" +
           extra + " E. Encerra este menu\n\nItem = ";
}

// The three %c fill the marker column of the COM, TCP and USB lines ('*' on the current type, ' '
// otherwise); %s is the address shown on the X line, "?" when none is set.
const char kTypeMenu[] =
    "\n    Selecionando o tipo da conexao\n    ------------------------------\n"
    "%cC. COM\n%cT. TCP\n%cU. USB\n X. configura a coneXao  [%s]\n E. Encerra este menu\n\nItem = ";

std::string TypeScreen(char com, char tcp, char usb, const std::string& address) {
    // The fixed text is far under 512 bytes, and the addresses these tests pass are short.
    char buf[512];
    std::snprintf(buf, sizeof buf, kTypeMenu, com, tcp, usb, address.c_str());
    return buf;
}

// The four serial lines shared by the COM and USB screens; they are built once and passed in as
// serial, so one set of values serves both screens.
std::string SerialLines(const std::string& baud, const std::string& data, const std::string& stop,
                        const std::string& parity) {
    return " B. Baud              [" + baud + "]\n D. Data              [" + data + "]\n"
           " S. Stop              [" + stop + "]\n P. Paridade          [" + parity + "]\n";
}

// channel is the text shown for the channel, as the menu names it: "DIRETO", "CANAL2", or "CANAL?"
// for a value above 4.
std::string ComScreen(const std::string& com, const std::string& channel, const std::string& serial) {
    return "\n    Configura uma conexao COM\n    -------------------------\n"
           " C. COM               [" + com + "]\n N. caNal             [" + channel + "]\n" + serial +
           " E. Encerra este menu\n\nItem = ";
}

// port is shown as the bare number, "0" when none was set.
std::string TcpScreen(const std::string& ip, const std::string& port) {
    return "\n    Configura uma conexao TCP-IP\n    ----------------------------\n"
           " I. IP                [" + ip + "]\n A. portA             [" + port + "]\n"
           " E. Encerra este menu\n\nItem = ";
}

// No channel line here: unlike the COM screen, the USB screen shows only the device name and the
// serial lines.
std::string UsbScreen(const std::string& usb, const std::string& serial) {
    return "\n    Configura uma conexao USB\n    -------------------------\n"
           " U. USB               [" + usb + "]\n" + serial + " E. Encerra este menu\n\nItem = ";
}

// A fresh request's serial values; they match "baud 19200 parity 1 data 8 stop 10" in the settings
// line, so parity 1 shows as nenhuma and stop 10 as 1 bit.
const std::string kDefaultSerial = SerialLines("019200", "8 bits", "1 bit", "nenhuma");

// One session of the menu driver on a pseudo-terminal, in its own folder.
class Session {
public:
    explicit Session(std::vector<std::string> args, const std::vector<std::string>& env = kBytes) {
        // The driver path and "line" go first, so args holds only the preset settings when the
        // constructor is called.
        args.insert(args.begin(), {kDriver, "line"});
        // Runs in the session's own temporary folder, so files written by one session are never
        // seen by another.
        started = p.Start(args, env, dir.Path());
        // started is true only if the process began and then showed its first prompt; each test
        // asserts it before typing anything.
        if (started)
            started = p.WaitFor(kPrompt);
        // The whole first screen, kept so that a test can compare it with LineScreen or read
        // preset values out of it.
        first = p.Screen();
    }
    // Types keys once the program waits for them, and returns everything
    // shown from there up to and including the next until text.
    std::string Step(const std::string& keys, const std::string& until = kPrompt) {
        // Tests pass "= " as until when a key opens an entry prompt instead of another menu.
        return TypeKeys(p, keys, until);
    }
    // Leaves the menu with Esc and returns the settings line.
    std::string Leave() {
        // Esc leaves the current menu; typed at the top menu it ends the driver, which must exit
        // with 0.
        EXPECT_TRUE(p.Send("\x1b"));
        EXPECT_EQ(p.Wait(), 0);
        std::string rest = p.Rest();
        // The driver prints its final request as a line starting "=run "; only that line is
        // returned, up to its newline.
        size_t at = rest.find("=run ");
        // If no "=run " line came, the whole rest is returned, so the failing comparison prints
        // what the driver actually showed.
        return at == std::string::npos ? rest : rest.substr(at, rest.find('\n', at) - at);
    }
    // dir is declared before p, so p is destroyed first and the folder it ran in outlives it.
    TempDir dir;
    PtyProcess p;
    bool started = false;
    std::string first;
};

TEST(LineMenu, DefaultRequestShowsUnknownValuesAndNoLinkType) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Session s({});
    ASSERT_TRUE(s.started);
    EXPECT_EQ(s.first, LineScreen("???", "??????", "PLAT_E", "SIM", "??"));
    // C with no link type gives an error line; the menu stays open.
    EXPECT_EQ(s.Step("c"), "C\n\nConfiguracao da conexao :\n[ERRO   ]*Tipo da conexao invalido*\n" +
                               LineScreen("???", "??????", "PLAT_E", "SIM", "??"));
    // type 255 is how the settings line shows "no link type".
    EXPECT_EQ(s.Leave(), "=run 0 type 255 addr [] channel 0 timeouts 0 0 baud 19200 parity 1 data 8 "
                         "stop 10 id -1 plat 16 radio 1");
}

TEST(LineMenu, SerialLinkSetThroughTheMenus) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Session s({});
    ASSERT_TRUE(s.started);
    // N opens the type menu with no line starred, since no type is set.
    EXPECT_EQ(s.Step("n"), "N\n\n" + TypeScreen(' ', ' ', ' ', "?"));
    // Choosing C stars it and keeps the type menu open; X then opens that type's own settings.
    EXPECT_EQ(s.Step("c"), "C\n\n" + TypeScreen('*', ' ', ' ', "?"));
    EXPECT_EQ(s.Step("x"), "X\n\n" + ComScreen("?", "DIRETO", kDefaultSerial));
    // port number: new, the same again, out of range, nothing
    EXPECT_EQ(s.Step("c", "COM a utilizar = "), "C\n\nCOM a utilizar = ");
    // Entering 3 sets the port, and the screen now shows "COM3".
    EXPECT_EQ(s.Step("3\r"), "3\n[OK]*COM alterada*\n" + ComScreen("COM3", "DIRETO", kDefaultSerial));
    // Once a port is set, the prompt shows it in brackets.
    EXPECT_EQ(s.Step("c", "= "), "C\n\nCOM a utilizar (COM3) = ");
    // Typing the current value again gives "mantida", not "alterada".
    EXPECT_EQ(s.Step("3\r"), "3\n[OK]*COM mantida*\n" + ComScreen("COM3", "DIRETO", kDefaultSerial));
    for (const char* bad : {"0", "256"}) {
        s.Step("c", "= ");
        // Both 0 and 256 are refused, and COM3 is kept on the redrawn screen.
        EXPECT_EQ(s.Step(std::string(bad) + "\r"), std::string(bad) +
                      "\n[ERRO 02]*CONEXAO NAO DISPONIVEL*\n\n\n" +
                      ComScreen("COM3", "DIRETO", kDefaultSerial).substr(1));
    }
    s.Step("c", "= ");
    // An empty entry is an error of its own, distinct from an out-of-range one; COM3 is still
    // kept.
    EXPECT_EQ(s.Step("\r"), "\n[ERRO 50]*Identificador indefinido*\n\n" +
                                ComScreen("COM3", "DIRETO", kDefaultSerial));
    // channel
    EXPECT_EQ(s.Step("n"), "N\n\n\n    Escolha do canal da COM\n    -----------------------\n"
                           "*D. Direto\n 1. canal 1\n 2. canal 2\n 3. canal 3\n 4. canal 4\n"
                           " E. Encerra este menu\n\nItem = ");
    // Choosing a channel moves the star and leaves the channel menu open.
    EXPECT_NE(s.Step("2").find("\n D. Direto\n 1. canal 1\n*2. canal 2\n"), std::string::npos);
    // Esc in a submenu is echoed as "E", the same as pressing E.
    EXPECT_EQ(s.Step("\x1b"), "E\n\n" + ComScreen("COM3", "CANAL2", kDefaultSerial));
    // baud: the serial rates, "*" on the current one, then on the chosen one
    EXPECT_EQ(s.Step("b"), "B\n\n\n    Escolha de um BAUD-RATE\n    -----------------------\n"
                           " F.     50\n G.     75\n H.    110\n I.    135\n J.    150\n"
                           " K.    300\n L.    600\n M.   1200\n N.   1800\n O.   2000\n"
                           " P.   2400\n Q.   3600\n R.   4800\n S.   7200\n T.   9600\n"
                           "*U.  19200\n V.  38400\n W.  57600\n X. 115200\n"
                           " E. Encerra este menu\n\nItem = ");
    // The star moves from 19200 to 115200 within the same menu.
    EXPECT_NE(s.Step("x").find(" W.  57600\n*X. 115200\n"), std::string::npos);
    s.Step("e");
    EXPECT_EQ(s.Step("d"), "D\n\n\n    Escolha de um DATA-BITS\n    -----------------------\n"
                           " 5. 5 DATA-BITS\n 6. 6 DATA-BITS\n 7. 7 DATA-BITS\n*8. 8 DATA-BITS\n"
                           " E. Encerra este menu\n\nItem = ");
    // 7 data bits, then 1,5 stop bits and odd parity below, each chosen and its menu left with e.
    s.Step("7");
    s.Step("e");
    EXPECT_EQ(s.Step("s"), "S\n\n\n    Escolha de um STOP-BITS\n    -----------------------\n"
                           "*1. 1   STOPBIT\n M. 1,5 STOPBITS\n 2. 2   STOPBITS\n"
                           " E. Encerra este menu\n\nItem = ");
    EXPECT_NE(s.Step("m").find("\n 1. 1   STOPBIT\n*M. 1,5 STOPBITS\n"), std::string::npos);
    s.Step("e");
    EXPECT_EQ(s.Step("p"), "P\n\n\n    Escolha da paridade\n    -------------------\n"
                           "*N. Nenhuma\n I. Impar\n P. Par\n M. Marca\n S. eSpaco\n"
                           " E. Encerra este menu\n\nItem = ");
    s.Step("i");
    // Back on the COM screen all four serial lines show the new values.
    EXPECT_EQ(s.Step("e"), "E\n\n" + ComScreen("COM3", "CANAL2", SerialLines("115200", "7 bits", "1,5 bits",
                                                                              "impar")));
    EXPECT_EQ(s.Step("e"), "E\n\n" + TypeScreen('*', ' ', ' ', "COM3"));
    EXPECT_EQ(s.Step("e"), "E\n\n" + LineScreen("COM - COM3", "??????", "PLAT_E", "SIM", "??"));
    // scale identifier and radio
    EXPECT_EQ(s.Step("b", "= "), "B\n\nIdentificador da balanca (?\?\?\?\?\?)= ");
    // 123 is shown zero-padded to six digits, and with an identifier set the verdict becomes OK.
    EXPECT_EQ(s.Step("123\r"), "123\n[OK]*Identificador alterado*\n" +
                                   LineScreen("COM - COM3", "000123", "PLAT_E", "SIM", "OK"));
    EXPECT_EQ(s.Step("r", "= "), "R\n\nUtilizar o protocolo para Radio ? [S,N] = ");
    // The S/N answer takes a single key with no Enter, and its echo keeps the case it was typed
    // in.
    EXPECT_EQ(s.Step("n"), "n\n" + LineScreen("COM - COM3", "000123", "PLAT_E", "NAO", "OK"));
    // Echo layout as these cases show it: port:baud,parity letter,data,stop letter,channel, then
    // identifier,platform letter,radio letter (S with radio off, R with it on).
    EXPECT_EQ(s.Step("c"), "C\n\nConfiguracao da conexao :\n[OK     ]COM3:115200,i,7,M,2 123,E,S\n" +
                               LineScreen("COM - COM3", "000123", "PLAT_E", "NAO", "OK"));
    // In the settings line, odd parity is parity 2, 1,5 stop bits are stop 15, and COM is type 3.
    EXPECT_EQ(s.Leave(), "=run 0 type 3 addr [COM3] channel 2 timeouts 0 0 baud 115200 parity 2 data 7 "
                         "stop 15 id 123 plat 16 radio 0");
}

TEST(LineMenu, TcpLinkSetThroughTheMenus) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Session s({});
    ASSERT_TRUE(s.started);
    s.Step("n");
    EXPECT_EQ(s.Step("t"), "T\n\n" + TypeScreen(' ', '*', ' ', "?"));
    EXPECT_EQ(s.Step("x"), "X\n\n" + TcpScreen("?", "0"));
    struct Entry {
        const char* key;
        const char* prompt;
        const char* typed;
        // The text after the echo of the typed entry; on an error it ends with an extra blank
        // line.
        const char* answer;  // the line after the echo
        const char* ip;
        const char* port;
    } entries[] = {
        // leading zeros: another text, stored again in normal form
        {"i", "IP a utilizar = ", "192.168.001.010", "[OK]*IP alterado*\n", "192.168.1.10", "0"},
        {"i", "IP a utilizar (192.168.1.10) = ", "192.168.1.10", "[OK]*IP mantido*\n", "192.168.1.10", "0"},
        {"i", "IP a utilizar (192.168.1.10) = ", "abc", "[ERRO 02]*CONEXAO NAO DISPONIVEL*\n\n",
         "192.168.1.10", "0"},
        {"i", "IP a utilizar (192.168.1.10) = ", "", "[ERRO 50]*Identificador indefinido*\n\n",
         "192.168.1.10", "0"},
        {"a", "Porta da conexao (0) = ", "65536", "[ERRO 51]*Identificador invalido*\n\n", "192.168.1.10",
         "0"},
        {"a", "Porta da conexao (0) = ", "65535", "[OK]*Porta alterada*\n", "192.168.1.10", "65535"},
        {"a", "Porta da conexao (65535) = ", "65535", "[OK]*Porta mantida*\n", "192.168.1.10", "65535"},
        {"a", "Porta da conexao (65535) = ", "", "[ERRO 50]*Identificador indefinido*\n\n", "192.168.1.10",
         "65535"},
    };
    for (const Entry& e : entries) {
        // Each key is echoed in upper case; subtracting 32 turns an ASCII lower-case letter into
        // its upper case, so 'i' (105) becomes 'I' (73).
        EXPECT_EQ(s.Step(e.key, "= "), std::string(1, static_cast<char>(e.key[0] - 32)) + "\n\n" + e.prompt);
        EXPECT_EQ(s.Step(std::string(e.typed) + "\r"),
                  std::string(e.typed) + "\n" + e.answer + TcpScreen(e.ip, e.port))
            << e.prompt << e.typed;
    }
    // at most 15 characters: the sixteenth is not taken
    s.Step("i", "= ");
    // Sixteen characters are typed, but only fifteen are echoed: the "8" is never taken, and what
    // remains is refused as an IP.
    EXPECT_NE(s.Step("10.20.30.40.5678\r").find("10.20.30.40.567\n[ERRO 02]"), std::string::npos);
    s.Step("e");
    // The N line shows the IP, while the port does not appear on the top menu.
    EXPECT_EQ(s.Step("e"), "E\n\n" + LineScreen("TCP - 192.168.1.10", "??????", "PLAT_E", "SIM", "??"));
    s.Step("b", "= ");
    EXPECT_EQ(s.Step("0\r"), "0\n[OK]*Identificador alterado*\n" +
                                 LineScreen("TCP - 192.168.1.10", "000000", "PLAT_E", "SIM", "OK"));
    // A TCP echo is ip,port followed by the identifier fields; the port sits where a COM echo puts
    // its port name.
    EXPECT_NE(s.Step("c").find("\n[OK     ]192.168.1.10,65535 0,E,R\n"), std::string::npos);
    // The TCP port is stored in the channel field (channel 65535); choosing TCP gives timeouts 0
    // 0.
    EXPECT_EQ(s.Leave(), "=run 0 type 1 addr [192.168.1.10] channel 65535 timeouts 0 0 baud 19200 parity 1 "
                         "data 8 stop 10 id 0 plat 16 radio 1");
}

// A UTF-8 terminal: the device name is typed in UTF-8, held as
// Windows-1252 bytes, and shown back in UTF-8.
TEST(LineMenu, UsbLinkSetThroughTheMenus) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // channel=3 is preset, yet the final settings line shows channel 0 (see the note at the end).
    Session s({"channel=3"}, kUtf8);
    ASSERT_TRUE(s.started);
    s.Step("n");
    EXPECT_EQ(s.Step("u"), "U\n\n" + TypeScreen(' ', ' ', '*', "?"));
    EXPECT_EQ(s.Step("x"), "X\n\n" + UsbScreen("?", kDefaultSerial));
    EXPECT_EQ(s.Step("u", "= "), "U\n\nUSB a utilizar = ");
    // The two UTF-8 bytes typed here are held as the single byte \xe7, as the final settings line
    // shows, and are shown back as the same two bytes.
    EXPECT_EQ(s.Step("Balan\xc3\xa7" "a\r"),
              "Balan\xc3\xa7" "a\n[OK]*USB alterada*\n" + UsbScreen("Balan\xc3\xa7" "a", kDefaultSerial));
    // another letter case is another name
    EXPECT_EQ(s.Step("u", "= "), "U\n\nUSB a utilizar (Balan\xc3\xa7" "a) = ");
    // Changing only the letter case counts as a new name: "alterada".
    EXPECT_NE(s.Step("balan\xc3\xa7" "a\r").find("[OK]*USB alterada*"), std::string::npos);
    s.Step("u", "= ");
    // A COM-style name is refused as a USB device; the screen below still shows the earlier name.
    EXPECT_NE(s.Step("COM1\r").find("COM1\n[ERRO 02]*CONEXAO NAO DISPONIVEL*\n"), std::string::npos);
    // The USB baud list differs from the serial one; 19200 is starred because it is the current
    // rate.
    EXPECT_EQ(s.Step("b"), "B\n\n\n    Escolha de um BAUD-RATE\n    -----------------------\n"
                           " F.    300\n G.    600\n H.   1200\n I.   2400\n J.   4800\n"
                           " K.   9600\n L.  14400\n*M.  19200\n N.  38400\n O.  57600\n"
                           " P. 115200\n Q. 230400\n R. 460800\n S. 921600\n"
                           " E. Encerra este menu\n\nItem = ");
    // S picks 921600, which the USB screen then shows.
    s.Step("s");
    EXPECT_EQ(s.Step("e"), "E\n\n" + UsbScreen("balan\xc3\xa7" "a",
                                                SerialLines("921600", "8 bits", "1 bit", "nenhuma")));
    s.Step("e");
    s.Step("e");
    // 2 is starred because plat 16 is platform E.
    EXPECT_EQ(s.Step("p"), "P\n\n\n    Escolha da PLATAFORMA da balanca\n    --------------------------------\n"
                           " 1. Plataforma D\n*2. Plataforma E\n E. Encerra este menu\n\nItem = ");
    // Choosing D gives plat 8 in the settings line and PLAT_D on the top menu.
    EXPECT_NE(s.Step("1").find("*1. Plataforma D\n 2. Plataforma E\n"), std::string::npos);
    s.Step("e");
    s.Step("b", "= ");
    s.Step("7\r");
    // the same identifier typed with leading zeros is the same number
    s.Step("b", "= ");
    // "007" parses to the identifier already set (7), so it is "mantido" and shown as 000007.
    EXPECT_EQ(s.Step("007\r"), "007\n[OK]*Identificador mantido*\n" +
                                   LineScreen("USB - balan\xc3\xa7" "a", "000007", "PLAT_D", "SIM", "OK"));
    // The USB echo has no channel field, unlike the COM one.
    EXPECT_NE(s.Step("c").find("\n[OK     ]balan\xc3\xa7" "a:921600,n,8,1 7,D,R\n"), std::string::npos);
    // the USB check that the screen runs has set the channel to 0
    EXPECT_EQ(s.Leave(), "=run 0 type 2 addr [balan\xe7" "a] channel 0 timeouts 300 300 baud 921600 parity 1 "
                         "data 8 stop 10 id 7 plat 8 radio 1");
}

// Control bytes in a typed device name are held as typed, and every screen
// that shows the name again shows them as their echo does: through the
// report's console table, one character each, never as they are.
TEST(LineMenu, ControlBytesOfATypedNameNeverReachTheTerminal) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Session s({"id=7"}, kUtf8);
    ASSERT_TRUE(s.started);
    s.Step("n");
    s.Step("u");
    s.Step("x");
    s.Step("u", "= ");
    // The console table's glyphs for Esc and Ctrl+P; the terminal is sent these in place of the
    // control bytes.
    const std::string esc = "\xe2\x96\xa0";
    const std::string ctrlP = "\xe2\x96\xba";
    // the Esc's echo shows that it was read alone, not as an Alt+key
    s.Step("FT\x1b", "FT" + esc);
    // Each control byte takes one glyph in the shown name.
    const std::string shown = "FT" + esc + "c" + ctrlP + "1";
    EXPECT_EQ(s.Step("c\x10" "1\r"), "c" + ctrlP + "1\n[OK]*USB alterada*\n" + UsbScreen(shown, kDefaultSerial));
    EXPECT_EQ(s.Step("u", "= "), "U\n\nUSB a utilizar (" + shown + ") = ");
    // An empty Enter here leaves the name as it was, as the next screen shows.
    s.Step("\r");
    EXPECT_EQ(s.Step("e"), "E\n\n" + TypeScreen(' ', ' ', '*', shown));
    EXPECT_EQ(s.Step("e"), "E\n\n" + LineScreen("USB - " + shown, "000007", "PLAT_E", "SIM", "OK"));
    EXPECT_NE(s.Step("c").find("\n[OK     ]" + shown + ":19200,n,8,1 7,E,R\n"), std::string::npos);
    // Raw holds everything the driver wrote so far; neither Esc nor Ctrl+P may appear in it as a
    // byte.
    EXPECT_EQ(std::string::npos, s.p.Raw().find_first_of("\x1b\x10")) << s.p.Raw();
    // The settings line keeps the bytes exactly as typed; the "=run " line is read from the output
    // after Leave.
    EXPECT_EQ(s.Leave(), "=run 0 type 2 addr [FT\x1b" "c\x10" "1] channel 0 timeouts 300 300 baud 19200 "
                         "parity 1 data 8 stop 10 id 7 plat 16 radio 1");
}

TEST(LinkTypeMenu, TypeChangesKeepTheAddressAndSetTheTimeouts) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    {
        // no link type: no "*", "?" for the address, and X has nothing to open
        Session s({});
        ASSERT_TRUE(s.started);
        s.Step("n");
        // With no type set, X only reports an error and the type menu stays.
        EXPECT_EQ(s.Step("x"), "X\n\n[ERRO 02]*CONEXAO NAO DISPONIVEL*\n" + TypeScreen(' ', ' ', ' ', "?"));
        // U sets the type without opening its menu, and the type change sets timeouts 300 300.
        s.Step("u");
        s.Step("e");
        EXPECT_EQ(s.Leave(), "=run 0 type 2 addr [] channel 0 timeouts 300 300 baud 19200 parity 1 data 8 "
                             "stop 10 id -1 plat 16 radio 1");
    }
    {
        // COM to TCP keeps the serial port name, which the TCP menu does not show
        Session s({"type=3", "addr=COM2", "channel=4001"});
        ASSERT_TRUE(s.started);
        EXPECT_EQ(s.Step("n"), "N\n\n" + TypeScreen('*', ' ', ' ', "COM2"));
        // a channel above 4 (a TCP port left in the shared field)
        EXPECT_EQ(s.Step("x"), "X\n\n" + ComScreen("COM2", "CANAL?", kDefaultSerial));
        // The channel menu then has no starred line.
        EXPECT_EQ(s.Step("n"), "N\n\n\n    Escolha do canal da COM\n    -----------------------\n"
                               " D. Direto\n 1. canal 1\n 2. canal 2\n 3. canal 3\n 4. canal 4\n"
                               " E. Encerra este menu\n\nItem = ");
        s.Step("e");
        s.Step("e");
        s.Step("u");
        // Going from COM to USB to TCP keeps "COM2" as the address.
        EXPECT_EQ(s.Step("t"), "T\n\n" + TypeScreen(' ', '*', ' ', "COM2"));
        // COM2 is no IP, so the TCP screen shows "?", while 4001 shows up as the port.
        EXPECT_EQ(s.Step("x"), "X\n\n" + TcpScreen("?", "4001"));
        s.Step("e");
        s.Step("e");
        // The TCP type sets timeouts back to 0 0.
        EXPECT_EQ(s.Leave(), "=run 0 type 1 addr [COM2] channel 4001 timeouts 0 0 baud 19200 parity 1 data 8 "
                             "stop 10 id -1 plat 16 radio 1");
    }
}

// A value that a menu does not offer (a serial rate in the USB baud menu,
// platform A) gives no "*" line; a choice then puts it on the chosen line.
TEST(ValueMenus, NoStarWhenTheCurrentValueIsNotOffered) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // baud=50 is not on the USB list, and plat=1 (PLAT_A in the case table) is not in the platform
    // menu.
    Session s({"type=2", "addr=FT1", "baud=50", "plat=1"});
    ASSERT_TRUE(s.started);
    s.Step("n");
    s.Step("x");
    std::string bauds = s.Step("b");
    EXPECT_EQ(bauds.find('*'), std::string::npos) << bauds;
    // Choosing K gives the star to 9600 even though no line had it before.
    EXPECT_NE(s.Step("k").find("\n*K.   9600\n"), std::string::npos);
    s.Step("e");
    s.Step("e");
    s.Step("e");
    std::string platforms = s.Step("p");
    EXPECT_EQ(platforms, "P\n\n\n    Escolha da PLATAFORMA da balanca\n    --------------------------------\n"
                         " 1. Plataforma D\n 2. Plataforma E\n E. Encerra este menu\n\nItem = ");
    EXPECT_NE(s.Step("2").find("\n*2. Plataforma E\n"), std::string::npos);
    s.Step("e");
    // Only a type change sets the timeouts; here the type was preset, so they stay 0 0.
    EXPECT_EQ(s.Leave(), "=run 0 type 2 addr [FT1] channel 0 timeouts 0 0 baud 9600 parity 1 data 8 "
                         "stop 10 id -1 plat 16 radio 1");
}

// The verdict of the C line and the link echo for settings given up front.
TEST(LineMenu, LinkEchoAndVerdictForEachKindOfSetting) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // nValue, platform and verdict are the bracketed values of the first screen; echo is the line
    // that C prints for these settings.
    struct Case {
        std::vector<std::string> args;
        std::string nValue;
        std::string platform;
        std::string verdict;
        std::string echo;
    } cases[] = {
        {{"type=3", "addr=COM1", "id=123"}, "COM - COM1", "PLAT_E", "OK", "[OK     ]COM1:19200,n,8,1,0 123,E,R"},
        {{"type=3", "addr=COM1", "id=1", "channel=4001"}, "COM - COM1", "PLAT_E", "??",
         "[ERRO   ]*Configuracao invalida*"},
        {{"type=3", "addr=XYZ", "id=1"}, "COM - XYZ", "PLAT_E", "??", "[ERRO   ]*Nome da COM invalido*"},
        {{"type=3", "addr=COM1"}, "COM - COM1", "PLAT_E", "??", "[ERRO   ]*Balanca invalida*"},
        {{"type=3", "addr=COM9", "id=5", "parity=5", "stop=20", "data=5", "baud=50", "channel=4"}, "COM - COM9",
         "PLAT_E", "OK", "[OK     ]COM9:50,e,5,2,4 5,E,R"},
        {{"type=1", "addr=10.0.0.1", "id=5", "channel=4001", "plat=1"}, "TCP - 10.0.0.1", "PLAT_A", "OK",
         "[OK     ]10.0.0.1,4001 5,A,R"},
        {{"type=1", "addr=10.0.0.1", "id=999999", "plat=4", "radio=0"}, "TCP - 10.0.0.1", "PLAT_C", "OK",
         "[OK     ]10.0.0.1,0 999999,C,S"},
        {{"type=1", "addr=COM1", "id=5"}, "TCP - COM1", "PLAT_E", "??", "[ERRO   ]*IP invalido*"},
        {{"type=1", "addr=10.0.0.1", "id=1000000"}, "TCP - 10.0.0.1", "PLAT_E", "??",
         "[ERRO   ]*Balanca invalida*"},
        {{"type=1", "addr=10.0.0.1", "id=5", "plat=3"}, "TCP - 10.0.0.1", "PLAT_?", "??",
         "[ERRO   ]*Balanca invalida*"},
        {{"type=2", "addr=COM1", "id=5"}, "USB - COM1", "PLAT_E", "??", "[ERRO   ]*Nome da USB invalido*"},
        {{"type=2", "addr=FT1", "id=5", "baud=50"}, "USB - FT1", "PLAT_E", "??",
         "[ERRO   ]*Configuracao invalida*"},
        {{"type=2", "addr=FT1", "id=5", "channel=7", "plat=2"}, "USB - FT1", "PLAT_B", "OK",
         "[OK     ]FT1:19200,n,8,1 5,B,R"},
        {{"type=7", "addr=FT1", "id=5"}, "??? - FT1", "PLAT_E", "??", "[ERRO   ]*Tipo da conexao invalido*"},
    };
    for (const Case& c : cases) {
        Session s(c.args);
        ASSERT_TRUE(s.started);
        // The identifier and radio values are read off the first screen (the 6 characters after
        // "Balanca [", which is 9 characters long), so each case states only the values it checks.
        std::string id = s.first.substr(s.first.find("Balanca [") + 9, 6);
        std::string radio = s.first.find("Radio          [SIM]") != std::string::npos ? "SIM" : "NAO";
        std::string screen = LineScreen(c.nValue, id, c.platform, radio, c.verdict);
        EXPECT_EQ(s.first, screen) << c.echo;
        // An upper-case "C" is taken like "c".
        EXPECT_EQ(s.Step("C"), "C\n\nConfiguracao da conexao :\n" + c.echo + "\n" + screen);
        s.Leave();
    }
}

TEST(LineMenu, OptionsOfADerivedMenu) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // "extra" runs the derived menu, which adds the X line with a counter starting at 0.
    Session s({"extra"});
    ASSERT_TRUE(s.started);
    const std::string extra0 = " X. opcao eXtra                          [   0]\n";
    const std::string extra1 = " X. opcao eXtra                          [   1]\n";
    EXPECT_EQ(s.first, LineScreen("???", "??????", "PLAT_E", "SIM", "??", extra0));
    // X raises the counter from 0 to 1 on the redrawn screen.
    EXPECT_EQ(s.Step("x"), "X\n\n" + LineScreen("???", "??????", "PLAT_E", "SIM", "??", extra1));
    // accepted by the derived menu but not carried out by it
    EXPECT_EQ(s.Step("q"), "Q\n\n[ERRO 80]*COMANDO INVALIDO*\n" +
                               LineScreen("???", "??????", "PLAT_E", "SIM", "??", extra1));
    EXPECT_NE(s.Leave().find("=run 0 type 255"), std::string::npos);
    // The derived menu prints its own result line after the "=run " line.
    EXPECT_NE(s.p.Screen().find("=extra 1\n"), std::string::npos);
}

TEST(LineMenu, APlainMenuIgnoresOtherKeys) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    Session s({});
    ASSERT_TRUE(s.started);
    // "x" is no option: nothing is echoed and the screen stays; the Esc
    // typed once the menu waits for a key again leaves
    ASSERT_TRUE(s.p.Send("x"));
    // Nothing is typed but Esc before leaving, so the only output after the first screen is the
    // Esc's echo and the settings.
    EXPECT_NE(s.Leave().find("=run 0 type 255"), std::string::npos);
    // +4 covers "E\n\n=": the echo, the blank line and the start of "=run".
    EXPECT_EQ(s.p.Screen().substr(0, s.first.size() + 4), s.first + "E\n\n=");
}

// Without a terminal: keys come from the input as they are, and at its end
// the menus are left, so the program ends by itself.
TEST(LineMenu, FedInputAndClosedInput) {
    TempDir dir;
    dir.ChangeTo();
    // Empty input, closed at once: the menus are left as if Esc had been typed, and the driver
    // still exits with 0.
    PipedResult closed = RunPiped({kDriver, "line"}, "", true, kBytes);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_NE(closed.output.find("Item = E\n\n=run 0 type 255 addr [] channel 0"), std::string::npos);
    // COM7, identifier 42, radio off; the last entry ends with the input
    PipedResult fed = RunPiped({kDriver, "line"}, "ncxc7\reeb42\rrnbx4", false, kBytes);
    EXPECT_EQ(fed.exitCode, 0);
    EXPECT_NE(fed.output.find("=run 0 type 3 addr [COM7] channel 0 timeouts 0 0 baud 19200 parity 1 data 8 "
                              "stop 10 id 4 plat 16 radio 0"),
              std::string::npos)
        << fed.output;
    // The menu runs write no report file into the folder.
    EXPECT_FALSE(dir.Exists("RUVIZ.DAT"));
}

}  // namespace
