// Options of the setting programs that more than one program shares: the
// date and time of the clock and stamp commands, and a short text held in
// the request's data block (the new password, the currency unit).
#pragma once
#include <cstdint>

#include "run/CInfo.h"
#include "tools/frontend/Tool.h"

class CBaseMenu;
class CRequest;

// --- Date and time (D, H and U) ---
// Command line: the date DDMMYY or the time HHMMSS as an optionally signed
// number; any negative value selects the computer's clock. Nonzero counts.
int ParseDateArgument(CRequest& request, const char* text);
int ParseTimeArgument(CRequest& request, const char* text);
// Value fields: "%6.6ld" or "??????"; "   SIM" when both are negative (the
// computer's clock), else "   N\xC3O".
void PrintDateField(const CRequest& request);
void PrintTimeField(const CRequest& request);
void PrintNowField(const CRequest& request);
void DateDialogue(CBaseMenu& menu, CRequest& request);
void TimeDialogue(CBaseMenu& menu, CRequest& request);
// Both back to the computer's clock; no message.
void NowDialogue(CRequest& request);
// Runs the request. When the computer's clock was asked for, the run reads it
// into the request; afterwards the request asks for it again, so that every
// run reads the clock afresh and the menu goes on showing the clock.
void RunDateTime(CRequest& request);

// How the usage names the date and the time.
constexpr ArgUsage kDateUsage = {"DDMMYY", "date: day, month, year (a negative number takes the computer's clock)",
                                 "311224"};
constexpr ArgUsage kTimeUsage = {
    "HHMMSS", "time: hours, minutes, seconds (a negative number takes the computer's clock)", "235900"};

// The counted arguments (link, scale, date, time) and the D, H and U
// options over a program's request.
template <CRequest* R>
struct DateTimeSetting {
    static constexpr ToolArg args[4] = {
        {ARG_LINK},
        {ARG_SCALE},
        {ARG_OWN, [](const char* text) { return ParseDateArgument(*R, text); }, MSG_BAD_DATE, kDateUsage},
        {ARG_OWN, [](const char* text) { return ParseTimeArgument(*R, text); }, MSG_BAD_TIME, kTimeUsage},
    };
    static constexpr ToolOption options[3] = {
        {'D', " D. configura a data (DDMMAA)            [", OPT_OWN, nullptr, [] { PrintDateField(*R); },
         [](CBaseMenu& menu) { DateDialogue(menu, *R); }},
        {'H', " H. configura a hora (HHMMSS)            [", OPT_OWN, nullptr, [] { PrintTimeField(*R); },
         [](CBaseMenu& menu) { TimeDialogue(menu, *R); }},
        {'U', " U. Utilizar a data e hora do micro      [", OPT_OWN, nullptr, [] { PrintNowField(*R); },
         [](CBaseMenu&) { NowDialogue(*R); }},
    };
    static void Run() { RunDateTime(*R); }
};

// --- A text held in the data block ---
struct HeldText {
    char letter;         // the option
    const char* label;   // the option line up to its '['
    int maxLength;       // 1 to maxLength characters are taken
    bool secret;         // echoed and shown as '*', one for each character
    const char* prompt;  // "Senha de acesso = "
    int missing;         // MessageCode: nothing typed
    const char* kept;
    const char* changed;
    int refused;  // MessageCode: a refused argument that the validation lets pass
    ArgUsage usage;  // the text's argument
};

// Command line: a text of 1 to maxLength characters replaces the data
// block; any other length stores nothing. Nonzero counts.
int ParseHeldText(CRequest& request, const char* text, const HeldText& texts);
// Value field: the held bytes right-aligned in maxLength characters, or
// maxLength '?' when nothing is held.
void PrintHeldText(const CRequest& request, const HeldText& texts);
void HeldTextDialogue(CBaseMenu& menu, CRequest& request, const HeldText& texts);
// Runs the request; the trace keeps the text of what a run of a secret
// text sends out. With no text held nothing is sent: the missing message,
// and the run ends as refused.
void RunHeldText(CRequest& request, const HeldText& texts);

// The counted arguments (link, scale, the text) and the option of a held
// text over a program's request.
template <CRequest* R, const HeldText* T>
struct HeldTextSetting {
    static constexpr ToolArg args[3] = {
        {ARG_LINK},
        {ARG_SCALE},
        {ARG_OWN, [](const char* text) { return ParseHeldText(*R, text, *T); }, T->refused, T->usage},
    };
    static constexpr ToolOption options[1] = {
        {T->letter, T->label, OPT_OWN, nullptr, [] { PrintHeldText(*R, *T); },
         [](CBaseMenu& menu) { HeldTextDialogue(menu, *R, *T); }},
    };
    static void Run() { RunHeldText(*R, *T); }
};
