// The command menu of a program with settings of its own: the link and scale
// menu, with one line and one dialogue for each of the program's options.
#pragma once
#include <functional>

#include "menus/CLineMenu.h"

struct ToolDef;
struct ToolOption;
struct IndexTexts;
class CFileReq;

class CCommandMenu : public CLineMenu {
public:
    explicit CCommandMenu(const ToolDef& tool);
    void PrintExtra() override;
    int AcceptExtra() override;
    int DispatchExtra() override;

private:
    const ToolOption* Find(char letter) const;
    const ToolDef& tool;
};

// The option dialogues, for programs whose own options follow their pattern.
// File: shows the stored name, reads a new one (at most 76 characters) and
// stores it through store unless it equals the stored one regardless of
// case; store returns 0 when the name names no file (a warning). A name equal
// but for its letter case goes to retype, when given, which tells whether it
// took the stored name's place.
void FileDialogue(CBaseMenu& menu, const char* stored, const std::function<int(const char*)>& store,
                  const std::function<int(const char*)>& retype = nullptr);
void FileDialogue(CBaseMenu& menu, CFileReq& request);
// First (first nonzero) or last index of the request, read as at most four
// characters and checked against the other index.
void IndexDialogue(CBaseMenu& menu, CRequest& request, bool first, const IndexTexts& texts);
// Value fields: "  %4.4ld", or "  ????" below texts.lowest; a file name
// right-aligned in 36 characters, "?" when empty.
void PrintIndexField(int32_t value, const IndexTexts& texts);
void PrintFileField(const char* name);
