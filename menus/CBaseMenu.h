// Base of every console menu: the loop that shows a menu, waits for a key
// that names one of its options and carries the option out, and the console
// input operations (keys, yes/no, text, numbers) that the menus use.
//
// Key codes: an ordinary key is its code (1..255). An extended key (arrows,
// function keys, Insert, Delete, ...) is minus its second code from WaitKey
// and its second code unchanged from PollKey. Backspace is 8, Enter 13, Esc
// 27 and the left arrow -75 (from WaitKey).
//
// When the console input has ended (end of file, hang-up, no standard input)
// every read unwinds instead of waiting: keys read as Esc, so that every menu
// is left; AskYesNo answers no; text and number entries end as with Enter.
#pragma once
#include <cstdint>

class CBaseMenu {
public:
    CBaseMenu() {}
    virtual ~CBaseMenu() {}

    // Called again and again while an input operation waits for a key.
    virtual void OnIdle() {}
    // Prints the body of the menu.
    virtual void Print() = 0;
    // Folds key onto one of the menu's option letters (lower case onto
    // capitals, Esc onto 'E'); nonzero when key names an option.
    virtual int Accept() = 0;
    // Carries out the option in key: 0 leaves the menu, nonzero shows it again.
    virtual int Dispatch() = 0;

    // Shows the menu until Dispatch returns 0; returns 0.
    int Run();

    // Code of a waiting key, or -1 when none is waiting.
    int PollKey();
    // Code of the next key; waits for it.
    int WaitKey();
    // Discards every key typed so far (nothing when the input is not a
    // terminal, so that keys fed through a pipe or file are all read).
    void FlushKeys();
    // Discards earlier keys, then waits for one; its low byte goes to key.
    int ReadKey();
    // Prints the prompt (when not null) and "[S,N] = "; 1 for yes, 0 for no.
    int AskYesNo(const char* prompt);
    // Reads a line of at most size - 1 characters into buffer, NUL-ended;
    // each character is echoed, or echoed as '*' when mask is nonzero.
    // Returns the number of characters.
    int ReadText(char* buffer, int size, int mask);
    // Reads up to maxDigits (at most 10) digits into *out; returns the count.
    int ReadNumber(int32_t* out, int maxDigits, int mask);
    // As ReadNumber with a leading '-' allowed; maxChars (at most 15) counts
    // the '-' too.
    int ReadSignedNumber(int32_t* out, int maxChars, int mask);

    // The key last read by ReadKey, as Accept has folded it.
    int8_t key = 0;

private:
    // Next key as WaitKey delivers it; ended is set when the input has ended
    // (the code is then Esc).
    int NextKey(int& ended);
    int ReadKey(int& ended);
    // Next key of a text or number entry: Backspace and the left arrow erase
    // the last of count characters (kErased is returned); at the end of the
    // input, Enter.
    int EntryKey(int& count);
    int ReadDigits(int32_t* out, int maxChars, int mask, int allowSign);

    CBaseMenu(const CBaseMenu&) = delete;
    CBaseMenu& operator=(const CBaseMenu&) = delete;
};
