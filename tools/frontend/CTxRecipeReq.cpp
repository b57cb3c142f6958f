#include "tools/frontend/CTxRecipeReq.h"

#include "platform/pnote.h"
#include "platform/textfile.h"
#include "tools/frontend/RecipeFile.h"

// scanRun counts the characters of the current line, scanRecord is 0 right
// after an '@'.
void CTxRecipeReq::Start() { StartRecipeRead({scanRun, scanRecord}); }

void CTxRecipeReq::Fill(int room) {
    while (dataLength < room) {
        int c = plat::TextGetc(file);
        if (c == EOF) {
            lastStatus = 1;
            return;
        }
        uint8_t b;
        RecipeChar got = ReadRecipeChar({scanRun, scanRecord}, c, b);
        if (got == RECIPE_SKIP)
            continue;
        AppendData(b);
        if (got == RECIPE_TOO_LONG) {
            plat::NoteFailure("%s: a line longer than %d characters, the most that a recipe line holds", openName,
                              static_cast<int>(RECIPE_LINE_LIMIT));
            lastStatus = -1;
            return;
        }
    }
    // A full block that the file ends right after is the last one.
    if (plat::TextAtEnd(file))
        lastStatus = 1;
}
