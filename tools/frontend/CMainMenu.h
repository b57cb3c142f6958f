// The main menu of a program: P configures it (its command menu, or the link
// and scale menu), B runs its job, E (or Esc) ends it; some programs add
// options of their own between P and B.
#pragma once
#include "menus/CBaseMenu.h"

struct ToolDef;

class CMainMenu : public CBaseMenu {
public:
    explicit CMainMenu(const ToolDef& tool) : tool(tool) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

private:
    const ToolDef& tool;
};
