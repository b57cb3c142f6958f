/*
 * Prints, reads and runs a tool's main menu from its ToolDef. P opens CCommandMenu when the tool
 * has options, or else a plain CLineMenu on its request. B calls menuRun when it is set, or else
 * RunAction. Each mainOptions line sits between P and B and runs its action.
 */
#include "tools/frontend/CMainMenu.h"

#include <cctype>
#include <cstring>
#include <string>

#include "menus/CLineMenu.h"
#include "platform/console.h"
#include "platform/pinterrupt.h"
#include "run/CInfo.h"
#include "tools/frontend/CCommandMenu.h"
#include "tools/frontend/Tool.h"

void CMainMenu::Print() {
    // A positive tool.dashes sets the underline length; otherwise the underline matches the title.
    int dashes = tool.dashes > 0 ? tool.dashes : static_cast<int>(std::strlen(tool.title));
    plat::ConsolePrintf("    %s\n", tool.title);
    plat::ConsolePrintf("    %s\n", std::string(static_cast<size_t>(dashes), '-').c_str());
    plat::ConsolePrintf(" P. configura o Programa\n");
    for (int i = 0; i < tool.mainOptions.count; ++i)
        plat::ConsolePrintf("%s\n", tool.mainOptions.items[i].line);
    plat::ConsolePrintf("%s\n", tool.actionLine);
    plat::ConsolePrintf(" E. Encerra o programa\n");
}

int CMainMenu::Accept() {
    if (key == 27)
        key = 'E';
    else if (key >= 'a' && key <= 'z')
        key = static_cast<int8_t>(key - 'a' + 'A');
    // P, B and E are taken by the switch first, so a main option using one of these letters never
    // reaches its action.
    if (key == 'P' || key == 'B' || key == 'E')
        return 1;
    for (int i = 0; i < tool.mainOptions.count; ++i)
        if (key == tool.mainOptions.items[i].letter)
            return 1;
    return 0;
}

int CMainMenu::Dispatch() {
    switch (key) {
    case 'P':
        if (tool.options.count > 0) {
            CCommandMenu menu(tool);
            menu.Run();
        } else {
            CLineMenu menu(tool.request);
            menu.Run();
        }
        return 1;
    case 'B':
        if (tool.menuRun)
            tool.menuRun();
        else
            RunAction(tool);
        // An interrupted run ends the program, as in command-line mode.
        return plat::InterruptTaken() ? 0 : 1;
    case 'E':
        theInfo.Phase("Encerrando o programa");
        return 0;
    default:
        for (int i = 0; i < tool.mainOptions.count; ++i)
            if (key == tool.mainOptions.items[i].letter)
                tool.mainOptions.items[i].action();
        return 1;
    }
}
