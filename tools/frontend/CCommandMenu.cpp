/*
 * Drives a tool's option lines in its command menu and the dialogues behind them. CCommandMenu
 * adds one line per ToolOption to CLineMenu's menu, accepts an option's letter in either case, and
 * sends it to IndexDialogue, FileDialogue or the option's own callbacks; any other key goes back
 * to CLineMenu. The dialogues change the tool's request in place (firstIndex, lastIndex, or the
 * name of a CFileReq) and report each outcome through theInfo. kIndexTexts gives the wording and
 * lower bound for options that bring no texts of their own.
 */
#include "tools/frontend/CCommandMenu.h"

#include <cctype>
#include <cstring>

#include "menus/MenuLines.h"
#include "platform/console.h"
#include "run/CInfo.h"
#include "run/CRequest.h"
#include "tools/frontend/CFileReq.h"
#include "tools/frontend/Tool.h"

const IndexTexts kIndexTexts = {
    .firstPrompt = "Digite o indice inicial (",
    .lastPrompt = "Digite o indice final (",
    .firstMissing = MSG_NO_FIRST_INDEX,
    .lastMissing = MSG_NO_LAST_INDEX,
    .order = MSG_FIRST_AFTER_LAST,
    .firstKept = "Indice inicial mantido",
    .firstChanged = "Indice inicial alterado",
    .lastKept = "Indice final mantido",
    .lastChanged = "Indice final alterado",
    .lowest = 0,
};

CCommandMenu::CCommandMenu(const ToolDef& tool_) : CLineMenu(tool_.request), tool(tool_) {}

// A linear search in which the first option with the letter wins, so a later option with the same
// letter is never reached.
const ToolOption* CCommandMenu::Find(char letter) const {
    for (int i = 0; i < tool.options.count; ++i)
        if (tool.options.items[i].letter == letter)
            return &tool.options.items[i];
    return nullptr;
}

void PrintIndexField(int32_t value, const IndexTexts& texts) {
    if (value < texts.lowest)
        plat::ConsolePrintf("  ????");
    else
        plat::ConsolePrintf("  %4.4ld", static_cast<long>(value));
}

void PrintFileField(const char* name) { menu::PrintTypedField("%36.36s", name && name[0] ? name : "?"); }

// Each line is the option's label, its current value and the "]" that closes the "[" at the end of
// every label.
void CCommandMenu::PrintExtra() {
    for (int i = 0; i < tool.options.count; ++i) {
        const ToolOption& o = tool.options.items[i];
        const IndexTexts& texts = o.texts ? *o.texts : kIndexTexts;
        plat::ConsolePrintf("%s", o.label);
        switch (o.kind) {
        case OPT_FIRST_INDEX:
            PrintIndexField(tool.request->firstIndex, texts);
            break;
        case OPT_LAST_INDEX:
            PrintIndexField(tool.request->lastIndex, texts);
            break;
        case OPT_FILE: {
            // An OPT_FILE option needs a request derived from CFileReq; with any other request the
            // field prints "?".
            CFileReq* f = dynamic_cast<CFileReq*>(tool.request);
            PrintFileField(f ? f->fileName : nullptr);
            break;
        }
        case OPT_OWN:
            if (o.value)
                o.value();
            break;
        }
        plat::ConsolePrintf("]\n");
    }
}

int CCommandMenu::AcceptExtra() {
    // Option letters are stored in upper case, so the key is folded before the lookup, and a
    // negative key is refused.
    char folded = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    if (key < 0 || !Find(folded))
        return 0;
    // Storing the folded key lets DispatchExtra find the option by the same letter.
    key = static_cast<int8_t>(folded);
    return 1;
}

int CCommandMenu::DispatchExtra() {
    const ToolOption* o = Find(static_cast<char>(key));
    if (!o)
        return CLineMenu::DispatchExtra();
    const IndexTexts& texts = o->texts ? *o->texts : kIndexTexts;
    switch (o->kind) {
    case OPT_FIRST_INDEX:
        IndexDialogue(*this, *tool.request, true, texts);
        break;
    case OPT_LAST_INDEX:
        IndexDialogue(*this, *tool.request, false, texts);
        break;
    case OPT_FILE:
        if (CFileReq* f = dynamic_cast<CFileReq*>(tool.request))
            FileDialogue(*this, *f);
        break;
    case OPT_OWN:
        if (o->dialogue)
            o->dialogue(*this);
        break;
    }
    return 1;
}

// Room of a typed file name: 76 characters and the NUL.
constexpr int kTypedNameSize = 77;

void FileDialogue(CBaseMenu& menu, const char* stored, const std::function<int(const char*)>& store,
                  const std::function<int(const char*)>& retype) {
    // Keys typed before the prompt count for nothing. They are dropped before
    // it shows: its line end makes it visible at once, and a key typed after
    // it must not be lost.
    menu.FlushKeys();
    if (stored[0]) {
        plat::ConsolePrintf("Nome do arquivo corrente:\n");
        menu::PrintTypedField("%.77s", stored);
        plat::ConsolePrintf("\n\n");
    }
    plat::ConsolePrintf("Digite o nome do arquivo:\n");
    char typed[kTypedNameSize];
    // The buffer size limits the name to 76 characters.
    int n = menu.ReadText(typed, sizeof typed, 0);
    plat::ConsolePrintf("\n\n");
    if (n <= 0) {
        theInfo.Report(MSG_NO_FILE_NAME);
    } else {
        char lower[kTypedNameSize];
        // The loop runs to i == n, so the character after the n typed ones is copied too, and
        // lower ends where typed does.
        for (int i = 0; i <= n; ++i)
            lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(typed[i])));
        // stored is the lower-cased fileName. Typing "Data.TXT" against a stored "data.txt"
        // therefore counts as the same name and goes to retype, not to store.
        if (std::strcmp(lower, stored) == 0)
            theInfo.Ok(retype && retype(typed) ? "Nome do arquivo alterado" : "Nome do arquivo mantido");
        else if (store(typed))
            theInfo.Ok("Nome do arquivo alterado");
        else
            theInfo.Warn("Arquivo inexistente");
    }
    plat::ConsolePrintf("\n");
}

// Binds store to the request's SetFileName and retype to its Retype.
void FileDialogue(CBaseMenu& menu, CFileReq& request) {
    FileDialogue(
        menu, request.fileName, [&request](const char* typed) { return request.SetFileName(typed); },
        [&request](const char* typed) { return request.Retype(typed); });
}

void IndexDialogue(CBaseMenu& menu, CRequest& request, bool first, const IndexTexts& texts) {
    int32_t& index = first ? request.firstIndex : request.lastIndex;
    int32_t other = first ? request.lastIndex : request.firstIndex;
    plat::ConsolePrintf("%s", first ? texts.firstPrompt : texts.lastPrompt);
    if (index < texts.lowest)
        plat::ConsolePrintf("????");
    else
        plat::ConsolePrintf("%4.4ld", static_cast<long>(index));
    plat::ConsolePrintf(") = ");
    int32_t value = 0;
    // Keys typed before the prompt are dropped, as in FileDialogue.
    menu.FlushKeys();
    int n = menu.ReadSignedNumber(&value, 4, 0);
    plat::ConsolePrintf("\n\n");
    const char* kept = first ? texts.firstKept : texts.lastKept;
    const char* changed = first ? texts.firstChanged : texts.lastChanged;
    // Checks run in this order: missing or too low, then unchanged, then no other index set (any
    // value is taken), then order. With lowest 0 and a last of 10, typing 12 for the first reports
    // texts.order, while typing 5 sets it.
    if (n <= 0 || value < texts.lowest) {
        theInfo.Report(first ? texts.firstMissing : texts.lastMissing);
    } else if (value == index) {
        theInfo.Ok(kept);
    } else if (other < texts.lowest) {
        index = value;
        theInfo.Ok(changed);
    } else if (first ? value > other : value < other) {
        theInfo.Report(texts.order);
    } else {
        index = value;
        theInfo.Ok(changed);
    }
    plat::ConsolePrintf("\n");
}
