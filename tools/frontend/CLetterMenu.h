// The type submenus of the unloads: each option sets the command letter of
// the program's request, and the menu shows again with '*' on the line of
// the letter in force; E (or Esc) returns to the command menu.
#pragma once
#include "menus/CBaseMenu.h"
#include "tools/frontend/Tool.h"

class CRequest;

// One command letter the menu can set.
struct LetterChoice {
    char letter;        // upper case; its lower case is folded onto it
    const char* line;   // the menu line after "%c<letter>. "
    const char* field;  // the command menu's value field while it is in force
};

class CLetterMenu : public CBaseMenu {
public:
    CLetterMenu(CRequest& request, const char* title, ToolList<LetterChoice> choices);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

private:
    CRequest& request;
    const char* title;
    ToolList<LetterChoice> choices;
};

// The command menu's value field of the letter in force: "%36.36s" of its
// field text.
void PrintLetterField(const CRequest& request, ToolList<LetterChoice> choices);
