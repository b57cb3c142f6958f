/*
 * Implements the program settings menu over a borrowed CRequest. Print shows the link kind and
 * name, scale identifier, platform, radio flag and a verdict from SettingsOk. Dispatch edits each
 * value in place, either directly or through a submenu that it runs to completion. EchoLink prints
 * the whole setting in one line as link text followed by scale text; it checks the name, then the
 * link settings, then the scale, and prints only the first error it finds. Keys this menu does not
 * know are passed to the Extra operations of a derived menu.
 */
#include "menus/CLineMenu.h"

#include <cstdio>

#include "links/LinkParams.h"
#include "menus/CLinkMenus.h"
#include "menus/CValueMenus.h"
#include "menus/MenuLines.h"
#include "platform/console.h"
#include "protocol/CMachine.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

namespace {

// Six decimal digits at most, matching the six-digit entry of option B and the %6.6ld display.
int ScaleIdOk(int32_t id) { return id >= 0 && id <= 999999; }

// Letters of the serial settings in the link text (blank for a value that
// has none; the link checks refuse such values before they are shown).
char ParityLetter(uint8_t parity) {
    // Indexed with parity - 1: PARITY_ODD (2) gives 'i' and PARITY_SPACE (5) gives 'e'.
    static const char kLetters[] = "nipme";
    return parity >= PARITY_NONE && parity <= PARITY_SPACE ? kLetters[parity - 1] : ' ';
}

char StopLetter(int8_t stopBits) {
    // stopBits is in tenths; one and a half bits is shown as 'M'.
    return stopBits == 10 ? '1' : stopBits == 15 ? 'M' : stopBits == 20 ? '2' : ' ';
}

void FormatScaleId(char* text, size_t size, int32_t id) {
    // Zero-padded to six digits, so 42 shows as 000042; an out-of-range id shows as six question
    // marks.
    if (ScaleIdOk(id))
        std::snprintf(text, size, "%6.6ld", static_cast<long>(id));
    else
        std::snprintf(text, size, "??????");
}

// The start of the link echo's OK line: its prefix and the address.
void PrintEchoName(const char* name) {
    // Padded to the width of the "[ERRO   ]" prefix so that OK and error lines line up.
    plat::ConsolePrintf("[OK     ]");
    menu::PrintTyped(name);
}

}  // namespace

int CLineMenu::SettingsOk() {
    LinkParams& link = request->link;
    const char* name = link.name ? link.name : "";
    // Scale and platform are checked first, so a bad scale gives 0 without running any link check.
    if (!ScaleIdOk(request->scaleId) || !PlatformLetter(request->platform))
        return 0;
    switch (link.linkType) {
    case LINK_TCP: return IsIpAddress(name);
    // Because of &&, ValidateUsbParams runs only when the name is valid.
    case LINK_USB: return IsUsbName(name) && ValidateUsbParams(link) == 0;
    case LINK_COM: return IsComName(name) && ValidateComParams(link) == 0;
    default: return 0;
    }
}

void CLineMenu::Print() {
    const LinkParams& link = request->link;
    const char* name = link.name ? link.name : "";
    plat::ConsolePrintf("    Configura o programa\n    --------------------\n");
    const char* type = link.linkType == LINK_TCP   ? "TCP"
                       : link.linkType == LINK_USB ? "USB"
                       : link.linkType == LINK_COM ? "COM"
                                                   : "???";
    plat::ConsolePrintf(" N. tipo da coNexao                      [%s", type);
    if (*name) {
        plat::ConsolePrintf(" - ");
        menu::PrintTyped(name);
    }
    plat::ConsolePrintf("]\n");
    char id[16];
    FormatScaleId(id, sizeof id, request->scaleId);
    plat::ConsolePrintf(" B. configura o identificador da Balanca [%s]\n", id);
    char letter = PlatformLetter(request->platform);
    plat::ConsolePrintf(" P. configura a Plataforma da Balanca    [PLAT_%c]\n", letter ? letter : '?');
    plat::ConsolePrintf(" R. uso do protocolo para Radio          [%s]\n", request->IsRadio() ? "SIM" : "NAO");
    // Because SettingsOk is called here, every reprint of the menu reruns the link checks.
    plat::ConsolePrintf(" C. Configuracao da conexao              [%s]\n", SettingsOk() ? "OK" : "??");
    PrintExtra();
    menu::PrintLeaveLine();
}

int CLineMenu::Accept() {
    // key is overwritten only for this menu's own letters, so AcceptExtra still sees the key as it
    // was typed.
    int8_t folded = menu::FoldKey(key);
    switch (folded) {
    case 'B':
    case 'C':
    case 'E':
    case 'N':
    case 'P':
    case 'R':
        key = folded;
        return 1;
    default:
        return AcceptExtra();
    }
}

int CLineMenu::Dispatch() {
    switch (key) {
    case 'B': {
        char id[16];
        FormatScaleId(id, sizeof id, request->scaleId);
        plat::ConsolePrintf("Identificador da balanca (%s)= ", id);
        FlushKeys();
        int32_t value = 0;
        // Six digits at most, so the value always fits ScaleIdOk and the validity argument can be
        // 1; the value is stored only when CheckEntry returns nonzero.
        int count = ReadNumber(&value, 6, 0);
        plat::ConsolePrintf("\n");
        if (menu::CheckEntry(count, 1, MSG_NO_IDENTIFIER, value == request->scaleId,
                             "[OK]*Identificador mantido*")) {
            request->scaleId = value;
            plat::ConsolePrintf("[OK]*Identificador alterado*");
        }
        plat::ConsolePrintf("\n");
        return 1;
    }
    case 'N': {
        CConnectTypeMenu m(request);
        m.Run();
        return 1;
    }
    case 'P': {
        CPlatformMenu m(&request->platform);
        m.Run();
        return 1;
    }
    case 'R':
        // A no, including the answer given at the end of input, clears the radio flag.
        if (AskYesNo("Utilizar o protocolo para Radio ?"))
            request->SetRadio();
        else
            request->ClearRadio();
        return 1;
    case 'C':
        EchoLink();
        return 1;
    case 'E':
        return 0;
    default:
        return DispatchExtra();
    }
}

int CLineMenu::DispatchExtra() {
    theInfo.Report(MSG_BAD_COMMAND);
    return 1;
}

void CLineMenu::EchoLink() {
    LinkParams& link = request->link;
    const char* name = link.name ? link.name : "";
    long id = static_cast<long>(request->scaleId);
    char platform = PlatformLetter(request->platform);
    char radio = request->IsRadio() ? 'R' : 'S';
    // platform is 0 when PlatformLetter refuses the platform, and that makes the scale unusable.
    int scaleOk = ScaleIdOk(request->scaleId) && platform;
    plat::ConsolePrintf("Configuracao da conexao :\n");
    switch (link.linkType) {
    case LINK_TCP:
        if (!IsIpAddress(name))
            plat::ConsolePrintf("[ERRO   ]*IP invalido*");
        else if (!scaleOk)
            plat::ConsolePrintf("[ERRO   ]*Balanca invalida*");
        else {
            PrintEchoName(name);
            plat::ConsolePrintf(",%hu %ld,%c,%c", link.channel, id, platform, radio);
        }
        break;
    case LINK_USB:
        if (!IsUsbName(name))
            plat::ConsolePrintf("[ERRO   ]*Nome da USB invalido*");
        else if (ValidateUsbParams(link) != 0)
            plat::ConsolePrintf("[ERRO   ]*Configuracao invalida*");
        else if (!scaleOk)
            plat::ConsolePrintf("[ERRO   ]*Balanca invalida*");
        else {
            PrintEchoName(name);
            plat::ConsolePrintf(":%d,%c,%d,%c %ld,%c,%c", static_cast<int>(link.baud), ParityLetter(link.parity),
                                link.dataBits, StopLetter(link.stopBits), id, platform, radio);
        }
        break;
    case LINK_COM:
        if (!IsComName(name))
            plat::ConsolePrintf("[ERRO   ]*Nome da COM invalido*");
        else if (ValidateComParams(link) != 0)
            plat::ConsolePrintf("[ERRO   ]*Configuracao invalida*");
        else if (!scaleOk)
            plat::ConsolePrintf("[ERRO   ]*Balanca invalida*");
        else {
            PrintEchoName(name);
            // The COM text adds the channel after the stop letter; for 9600 baud, no parity, 8
            // data bits, 1 stop bit and channel 0 it reads :9600,n,8,1,0.
            plat::ConsolePrintf(":%d,%c,%d,%c,%hu %ld,%c,%c", static_cast<int>(link.baud),
                                ParityLetter(link.parity), link.dataBits, StopLetter(link.stopBits),
                                link.channel, id, platform, radio);
        }
        break;
    default:
        plat::ConsolePrintf("[ERRO   ]*Tipo da conexao invalido*");
        break;
    }
    plat::ConsolePrintf("\n");
}
