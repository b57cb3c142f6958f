/*
 * Shows a letter submenu, reads a key from it and sets the request's command letter from that key.
 * Print puts "*" on the line whose letter equals request.command. Accept folds lower case, and Esc
 * (27), onto the fixed E and the listed letters. Dispatch ends the menu on E by returning 0;
 * otherwise it calls SetCommand with the key.
 */
#include "tools/frontend/CLetterMenu.h"

#include <cstring>
#include <string>

#include "platform/console.h"
#include "run/CRequest.h"

CLetterMenu::CLetterMenu(CRequest& request_, const char* title_, ToolList<LetterChoice> choices_)
    : request(request_), title(title_), choices(choices_) {}

void CLetterMenu::Print() {
    plat::ConsolePrintf("    %s\n", title);
    // The underline has exactly as many dashes as the title has characters.
    plat::ConsolePrintf("    %s\n", std::string(std::strlen(title), '-').c_str());
    for (int i = 0; i < choices.count; ++i) {
        const LetterChoice& c = choices.items[i];
        plat::ConsolePrintf("%c%c. %s\n", request.command == c.letter ? '*' : ' ', c.letter, c.line);
    }
    plat::ConsolePrintf(" E. Encerra este menu\n");
}

int CLetterMenu::Accept() {
    if (key == 27)
        key = 'E';
    else if (key >= 'a' && key <= 'z')
        key = static_cast<int8_t>(key - 'a' + 'A');
    if (key == 'E')
        return 1;
    for (int i = 0; i < choices.count; ++i)
        if (key == choices.items[i].letter)
            return 1;
    return 0;
}

int CLetterMenu::Dispatch() {
    if (key == 'E')
        return 0;
    request.SetCommand(static_cast<char>(key));
    return 1;
}

void PrintLetterField(const CRequest& request, ToolList<LetterChoice> choices) {
    const char* field = "";
    // There is no break, so the last choice with the letter decides. With none, the empty field
    // prints as 36 spaces.
    for (int i = 0; i < choices.count; ++i)
        if (request.command == choices.items[i].letter)
            field = choices.items[i].field;
    plat::ConsolePrintf("%36.36s", field);
}
