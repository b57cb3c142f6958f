#include "tools/frontend/RecipeFile.h"

#include "platform/textfile.h"

void StartRecipeRead(RecipeReadState state) {
    state.lineLength = 0;
    state.lineStart = 1;
}

RecipeChar ReadRecipeChar(RecipeReadState state, int c, uint8_t& out) {
    if (state.lineStart == 1 && c == '\n') {
        state.lineLength = 0;
        out = RECIPE_LINE_BREAK;
        return RECIPE_SEND;
    }
    if (state.lineStart == 0) {
        state.lineStart = 1;
        if (c == '\n')
            return RECIPE_SKIP;  // only puts the next recipe on a new line
    }
    out = static_cast<uint8_t>(c);
    if (out == RECIPE_END) {
        state.lineLength = 0;
        state.lineStart = 0;
        return RECIPE_SEND;
    }
    return ++state.lineLength > RECIPE_LINE_LIMIT ? RECIPE_TOO_LONG : RECIPE_SEND;
}

int WriteRecipeBytes(FILE* f, const uint8_t* data, int32_t length) {
    int ok = 1;
    for (int32_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (b == '\n')
            continue;
        if (b == RECIPE_LINE_BREAK) {
            ok &= plat::TextPutc('\n', f) != EOF;
            continue;
        }
        ok &= plat::TextPutc(b, f) != EOF;
        if (b == RECIPE_END)
            ok &= plat::TextPutc('\n', f) != EOF;
    }
    return ok;
}
