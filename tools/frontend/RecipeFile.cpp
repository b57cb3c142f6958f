/*
 * Converts recipe text between the file and the scale, through state fields the caller owns and
 * passes by reference.
 */
#include "tools/frontend/RecipeFile.h"

void StartRecipeRead(RecipeReadState state) {
    state.lineLength = 0;
    state.lineStart = 1;
}

RecipeChar ReadRecipeChar(RecipeReadState state, int c, uint8_t& out) {
    // An empty line, or a line end not right after '@', is sent as CR.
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
    // The character that makes the count 57 is still sent; the caller then stops.
    return ++state.lineLength > RECIPE_LINE_LIMIT ? RECIPE_TOO_LONG : RECIPE_SEND;
}

void RecipeFileText(const uint8_t* bytes, int32_t n, std::string& out) {
    out.clear();
    for (int32_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (b == '\n')
            continue;
        if (b == RECIPE_LINE_BREAK) {
            out += '\n';
            continue;
        }
        out += static_cast<char>(b);
        // A file line end follows each '@', which ReadRecipeChar drops again on load.
        if (b == RECIPE_END)
            out += '\n';
    }
}
