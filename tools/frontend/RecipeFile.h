// The recipe file: the text file in which the recipe unload keeps a scale's
// recipes and from which the recipe loads send them back.
//
// Each recipe is one or more lines of text ending with '@'. On the scale the
// lines of a recipe are separated by CR; in the file each is a line of its
// own, and the line end right after an '@' only puts the next recipe on a new
// line. A line holds at most RECIPE_LINE_LIMIT characters. Text after the
// last '@' is sent as it stands.
#pragma once
#include <cstdint>
#include <string>

// Ends every recipe, in the file and on the scale.
constexpr uint8_t RECIPE_END = '@';
// Separates the lines of a recipe on the scale.
constexpr uint8_t RECIPE_LINE_BREAK = 13;
// The longest line of a recipe, its line end not counted.
constexpr int32_t RECIPE_LINE_LIMIT = 56;

// State of the reader between characters: the length of the current line,
// and whether the line end that may follow an '@' is still to be dropped.
struct RecipeReadState {
    int32_t& lineLength;
    int32_t& lineStart;  // 0 right after an '@', 1 otherwise
};

// Starts reading a file from its beginning.
void StartRecipeRead(RecipeReadState state);

enum RecipeChar {
    RECIPE_SKIP,      // nothing to send
    RECIPE_SEND,      // send the byte
    RECIPE_TOO_LONG,  // send the byte; its line is longer than the limit
};

// Turns one character of the file (read in text mode: a line end is '\n')
// into the byte that the scale receives.
RecipeChar ReadRecipeChar(RecipeReadState state, int c, uint8_t& out);

// Turns recipe bytes as the scale sends them into the text of the file: CR
// becomes a line end ('\n'), '@' is followed by one, a line feed is dropped,
// any other byte is kept. Writing the text in text mode stores each line end
// as CR LF.
void RecipeFileText(const uint8_t* bytes, int32_t n, std::string& out);
