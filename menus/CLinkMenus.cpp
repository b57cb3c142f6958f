/*
 * Implements the link type menu and the COM, TCP and USB menus, all of which edit the LinkParams
 * inside a borrowed CRequest. Choosing a kind in the type menu only switches linkType and the
 * timeouts, leaving the name and serial values in place, and its option X opens the menu of
 * whichever kind is current. The COM and USB menus share the serial lines and the data, stop and
 * parity submenus. The TCP and USB address entries share EditAddress, which is driven by a table
 * of prompt, size, check and setter.
 */
#include "menus/CLinkMenus.h"

#include <cstdio>
#include <cstring>

#include "links/LinkParams.h"
#include "menus/CValueMenus.h"
#include "menus/MenuLines.h"
#include "platform/console.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

const char* Name(const LinkParams* link) { return link->name ? link->name : ""; }

// The lines of the serial settings that the COM and USB menus share.
void PrintSerialLines(const LinkParams* link) {
    char text[32];
    // A baud of 0 counts as unset and shows as six question marks.
    if (link->baud != 0)
        std::snprintf(text, sizeof text, "%6.6d", static_cast<int>(link->baud));
    else
        std::snprintf(text, sizeof text, "??????");
    menu::PrintBracket('B', "Baud", text);
    // Only 5 to 8 data bits are shown as a number.
    if (link->dataBits >= 5 && link->dataBits <= 8)
        std::snprintf(text, sizeof text, "%d bits", link->dataBits);
    else
        std::snprintf(text, sizeof text, "? bits");
    menu::PrintBracket('D', "Data", text);
    const char* stop = link->stopBits == 10   ? "1 bit"
                       : link->stopBits == 15 ? "1,5 bits"
                       : link->stopBits == 20 ? "2 bits"
                                              : "? bits";
    menu::PrintBracket('S', "Stop", stop);
    // Indexed with parity - 1, like the letters in CLineMenu; PARITY_UNSET shows as ?.
    static const char* const kParity[] = {"nenhuma", "impar", "par", "marca", "espaco"};
    int p = link->parity;
    menu::PrintBracket('P', "Paridade", p >= PARITY_NONE && p <= PARITY_SPACE ? kParity[p - 1] : "?");
}

// Options D, S and P of the COM and USB menus; 0 for any other key.
int RunSerialOption(int key, LinkParams* link) {
    switch (key) {
    case 'D': {
        CDataMenu m(&link->dataBits);
        m.Run();
        return 1;
    }
    case 'S': {
        CStopMenu m(&link->stopBits);
        m.Run();
        return 1;
    }
    case 'P': {
        CParityMenu m(&link->parity);
        m.Run();
        return 1;
    }
    default:
        return 0;
    }
}

// "(<address>) ": the current address in the prompt of its entry.
void PrintCurrent(const char* name) {
    plat::ConsolePrintf("(");
    menu::PrintTyped(name);
    plat::ConsolePrintf(") ");
}

// An address typed as text (IP address, USB device name).
struct AddressEntry {
    const char* prompt;  // "IP a utilizar "
    int size;            // buffer size: at most size - 1 characters
    // Decides both whether the current name is shown and whether a typed one is accepted.
    int (*accepts)(const char*);
    // The CRequest setter that stores the accepted text.
    int (CRequest::*store)(const char*);
    const char* kept;
    const char* changed;
};

void EditAddress(CBaseMenu& menu, CRequest* request, const AddressEntry& e) {
    const char* name = Name(&request->link);
    plat::ConsolePrintf("%s", e.prompt);
    // The current address is shown only when it is valid for this kind, since the name may be left
    // over from another link kind.
    if (e.accepts(name))
        PrintCurrent(name);
    plat::ConsolePrintf("= ");
    menu.FlushKeys();
    char text[64];
    int count = menu.ReadText(text, e.size, 0);
    plat::ConsolePrintf("\n");
    // An entry equal to the current name is passed to CheckEntry as unchanged, and the setter runs
    // only when CheckEntry returns nonzero.
    if (menu::CheckEntry(count, e.accepts(text), MSG_NO_CONNECTION, std::strcmp(text, name) == 0, e.kept)) {
        (request->*e.store)(text);
        plat::ConsolePrintf("%s", e.changed);
    }
    plat::ConsolePrintf("\n");
}

const AddressEntry kIpEntry = {"IP a utilizar ", 16, IsIpAddress, &CRequest::SetIpAddress,
                               "[OK]*IP mantido*", "[OK]*IP alterado*"};
const AddressEntry kUsbEntry = {"USB a utilizar ", 37, IsUsbName, &CRequest::SetUsbAddress,
                                "[OK]*USB mantida*", "[OK]*USB alterada*"};

// Letter, label and linkType value of each kind; PrintChoiceLines is given the count 3 and the
// current type.
const menu::Choice kLinkTypes[] = {{'C', "COM", LINK_COM}, {'T', "TCP", LINK_TCP}, {'U', "USB", LINK_USB}};

}  // namespace

// ------------------------------------------------------------ link type menu

CConnectTypeMenu::CConnectTypeMenu(CRequest* request) : request(request), link(&request->link) {}

void CConnectTypeMenu::Print() {
    menu::PrintTitle("Selecionando o tipo da conexao");
    menu::PrintChoiceLines(kLinkTypes, 3, link->linkType);
    const char* name = Name(link);
    plat::ConsolePrintf(" X. configura a coneXao  [");
    menu::PrintTyped(*name ? name : "?");
    plat::ConsolePrintf("]\n");
    menu::PrintLeaveLine();
}

int CConnectTypeMenu::Accept() { return menu::AcceptLetters(key, "CTUX"); }

int CConnectTypeMenu::Dispatch() {
    switch (key) {
    case 'C':
        link->linkType = LINK_COM;
        // COM and TCP get timeouts of 0, 0 and USB gets 300, 300; the name, channel and serial
        // values are kept.
        request->SetLinkTimeouts(0, 0);
        break;
    case 'T':
        link->linkType = LINK_TCP;
        request->SetLinkTimeouts(0, 0);
        break;
    case 'U':
        link->linkType = LINK_USB;
        request->SetLinkTimeouts(300, 300);
        break;
    case 'X':
        if (link->linkType == LINK_TCP) {
            CTcpMenu m(request);
            m.Run();
        } else if (link->linkType == LINK_USB) {
            CUsbMenu m(request);
            m.Run();
        } else if (link->linkType == LINK_COM) {
            CComMenu m(request);
            m.Run();
        } else {
            // With no kind chosen (LINK_NONE or an unknown value) there is no settings menu to
            // open.
            theInfo.Report(MSG_NO_CONNECTION);
        }
        break;
    case 'E':
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------------ COM menu

CComMenu::CComMenu(CRequest* request) : request(request), link(&request->link) {}

void CComMenu::Print() {
    menu::PrintTitle("Configura uma conexao COM");
    const char* name = Name(link);
    menu::PrintBracket('C', "COM", IsComName(name) ? name : "?");
    char channel[16] = "CANAL?";
    // Channel 0 is a direct link and 1 to 4 are named channels; any other value keeps CANAL?.
    if (link->channel == 0)
        std::snprintf(channel, sizeof channel, "DIRETO");
    else if (link->channel <= 4)
        std::snprintf(channel, sizeof channel, "CANAL%d", link->channel);
    menu::PrintBracket('N', "caNal", channel);
    PrintSerialLines(link);
    menu::PrintLeaveLine();
}

int CComMenu::Accept() { return menu::AcceptLetters(key, "CNBDSP"); }

int CComMenu::Dispatch() {
    switch (key) {
    case 'C': {
        const char* name = Name(link);
        int32_t current = 0;
        plat::ConsolePrintf("COM a utilizar ");
        if (IsComName(name)) {
            PrintCurrent(name);
            // current stays 0 when the name is not a valid COM name, so the unchanged check then
            // compares against 0.
            ParseComNumber(name, current);
        }
        plat::ConsolePrintf("= ");
        FlushKeys();
        int32_t number = 0;
        // Up to three digits; IsComNumber decides which numbers are valid.
        int count = ReadNumber(&number, 3, 0);
        plat::ConsolePrintf("\n");
        if (menu::CheckEntry(count, IsComNumber(number), MSG_NO_CONNECTION, number == current,
                             "[OK]*COM mantida*")) {
            request->SetComNumber(number);
            plat::ConsolePrintf("[OK]*COM alterada*");
        }
        plat::ConsolePrintf("\n");
        return 1;
    }
    case 'N': {
        CChannelMenu m(request);
        m.Run();
        return 1;
    }
    case 'B': {
        CComBaudMenu m(&link->baud);
        m.Run();
        return 1;
    }
    case 'E':
        return 0;
    default:
        // Its result is ignored, so a key other than D, S or P simply shows the menu again.
        RunSerialOption(key, link);
        return 1;
    }
}

// ------------------------------------------------------------------ TCP menu

CTcpMenu::CTcpMenu(CRequest* request) : request(request), link(&request->link) {}

void CTcpMenu::Print() {
    menu::PrintTitle("Configura uma conexao TCP-IP");
    const char* name = Name(link);
    menu::PrintBracket('I', "IP", IsIpAddress(name) ? name : "?");
    char port[8];
    // %hu prints at most five digits, which fits port[8].
    std::snprintf(port, sizeof port, "%hu", link->channel);
    menu::PrintBracket('A', "portA", port);
    menu::PrintLeaveLine();
}

int CTcpMenu::Accept() { return menu::AcceptLetters(key, "IA"); }

int CTcpMenu::Dispatch() {
    switch (key) {
    case 'I':
        EditAddress(*this, request, kIpEntry);
        return 1;
    case 'A': {
        plat::ConsolePrintf("Porta da conexao (%hu) = ", link->channel);
        FlushKeys();
        int32_t port = 0;
        // Five digits allow up to 99999, so the validity check refuses values above 65535.
        int count = ReadNumber(&port, 5, 0);
        plat::ConsolePrintf("\n");
        if (menu::CheckEntry(count, port <= 65535, MSG_BAD_IDENTIFIER, port == link->channel,
                             "[OK]*Porta mantida*")) {
            request->SetPort(static_cast<uint32_t>(port));
            plat::ConsolePrintf("[OK]*Porta alterada*");
        }
        plat::ConsolePrintf("\n");
        return 1;
    }
    case 'E':
        return 0;
    }
    // Any key other than E keeps the menu open.
    return 1;
}

// ------------------------------------------------------------------ USB menu

CUsbMenu::CUsbMenu(CRequest* request) : request(request), link(&request->link) {}

void CUsbMenu::Print() {
    menu::PrintTitle("Configura uma conexao USB");
    const char* name = Name(link);
    menu::PrintBracket('U', "USB", IsUsbName(name) ? name : "?");
    PrintSerialLines(link);
    menu::PrintLeaveLine();
}

int CUsbMenu::Accept() { return menu::AcceptLetters(key, "UBDSP"); }

int CUsbMenu::Dispatch() {
    switch (key) {
    case 'U':
        EditAddress(*this, request, kUsbEntry);
        return 1;
    case 'B': {
        // USB has a baud menu of its own, separate from CComBaudMenu.
        CUsbBaudMenu m(&link->baud);
        m.Run();
        return 1;
    }
    case 'E':
        return 0;
    default:
        RunSerialOption(key, link);
        return 1;
    }
}
