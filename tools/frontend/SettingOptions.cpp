/*
 * Implements the date, time and held-text options that the DateTimeSetting and HeldTextSetting
 * templates bind to a program's request: command-line parsers, menu value fields, dialogues and
 * run actions. The date and time live in request.date and request.time, and both being negative
 * stands for the computer's clock. The held text lives in the request's data block, with its
 * length in dataLength. Dialogues read from the menu, compare the input with the held value and
 * report missing, kept, changed or refused through theInfo. Run functions hand the request to
 * theInfo.RunRequest.
 */
#include "tools/frontend/SettingOptions.h"

#include <cstring>
#include <string>

#include "links/CConnectLine.h"
#include "menus/CBaseMenu.h"
#include "menus/MenuLines.h"
#include "platform/console.h"
#include "platform/pnote.h"
#include "run/CInfo.h"
#include "run/CRequest.h"

// CRequest's parsers return 0 on success; the comparison turns that into the nonzero-counts
// convention of ToolArg parsers.
int ParseDateArgument(CRequest& request, const char* text) { return request.ParseDate(text) == 0; }

int ParseTimeArgument(CRequest& request, const char* text) { return request.ParseTime(text) == 0; }

namespace {

// "%6.6ld" pads with zeros to six digits, so a date of 31224 prints as 031224; a negative value
// (the clock) has no digits to show.
void PrintSixDigits(int32_t value) {
    if (value < 0)
        plat::ConsolePrintf("??????");
    else
        plat::ConsolePrintf("%6.6ld", static_cast<long>(value));
}

// The dialogue of the date or the time: the prompt with the current value,
// at most six characters read, then the value checked and stored. A date of
// 0 is no date; a time of 0 is midnight.
void SixDigitDialogue(CBaseMenu& menu, CRequest& request, bool isDate) {
    // Read before the prompt so that typing the same value can be told apart as kept, without
    // calling SetDate or SetTime.
    int32_t current = isDate ? request.date : request.time;
    menu.FlushKeys();
    plat::ConsolePrintf("%s", isDate ? "Digite o dia, mes e ano (" : "Digite a hora, minutos e segundos (");
    PrintSixDigits(current);
    plat::ConsolePrintf(") = ");
    int32_t value = 0;
    int n = menu.ReadSignedNumber(&value, 6, 0);
    plat::ConsolePrintf("\n");
    // Empty input, or a date of 0, is reported as missing before any comparison; a time of 0 goes
    // on as midnight. For example, current 120000 and typed 120000 reports kept; typed 123000
    // calls SetTime, and a nonzero result reports the bad-time message.
    if (n <= 0 || (isDate && value == 0))
        theInfo.Report(isDate ? MSG_NO_DATE : MSG_NO_TIME);
    else if (value == current)
        theInfo.Ok(isDate ? "Data mantida" : "Hora mantida");
    else if ((isDate ? request.SetDate(value) : request.SetTime(value)) != 0)
        theInfo.Report(isDate ? MSG_BAD_DATE : MSG_BAD_TIME);
    else
        theInfo.Ok(isDate ? "Data alterada" : "Hora alterada");
    plat::ConsolePrintf("\n");
}

}  // namespace

void PrintDateField(const CRequest& request) { PrintSixDigits(request.date); }

void PrintTimeField(const CRequest& request) { PrintSixDigits(request.time); }

void PrintNowField(const CRequest& request) {
    // Both fields must be negative; a negative date with a set time still shows the second text.
    plat::ConsolePrintf("%s", request.date < 0 && request.time < 0 ? "   SIM" : "   N\xC3O");
}

void DateDialogue(CBaseMenu& menu, CRequest& request) { SixDigitDialogue(menu, request, true); }

void TimeDialogue(CBaseMenu& menu, CRequest& request) { SixDigitDialogue(menu, request, false); }

void NowDialogue(CRequest& request) {
    // -1 in both fields is the state that PrintNowField and RunDateTime read as the computer's
    // clock.
    request.date = -1;
    request.time = -1;
}

void RunDateTime(CRequest& request) {
    // Taken before the run, because the run writes the clock's reading into date and time.
    const bool clock = request.date < 0 && request.time < 0;
    theInfo.RunRequest(&request);
    if (clock)
        NowDialogue(request);
}

int ParseHeldText(CRequest& request, const char* text, const HeldText& texts) {
    size_t n = text ? std::strlen(text) : 0;
    // A null text counts as length 0. With maxLength 8, lengths 1 to 8 are taken, and 0 or 9 are
    // refused with a note naming the argument.
    if (n < 1 || n > static_cast<size_t>(texts.maxLength)) {
        // A secret is not repeated where others may read it.
        const std::string shown = texts.secret || !text ? "" : std::string(" \"") + text + "\"";
        plat::NoteFailure("%s%s has %zu characters: it is the %s", texts.usage.name, shown.c_str(), n,
                          texts.usage.help);
        return 0;
    }
    request.ResetData();
    // Exactly n bytes are stored, without the terminating NUL.
    request.SetData(text, static_cast<int>(n));
    return 1;
}

void PrintHeldText(const CRequest& request, const HeldText& texts) {
    int width = texts.maxLength;
    if (request.dataLength <= 0) {
        plat::ConsolePrintf("%s", std::string(static_cast<size_t>(width), '?').c_str());
        return;
    }
    // The held value alone: its dataLength bytes, nothing after them.
    std::string held(reinterpret_cast<const char*>(request.data.Read()), static_cast<size_t>(request.dataLength));
    // Masked with one '*' for each held byte, so the length stays visible but not the text.
    if (texts.secret)
        held.assign(held.size(), '*');
    // Precision and width are both maxLength, so the value is right-aligned and cut to fit:
    // maxLength 6 and "abc" print "   abc".
    menu::PrintTypedField("%*.*s", width, width, held.c_str());
}

void HeldTextDialogue(CBaseMenu& menu, CRequest& request, const HeldText& texts) {
    menu.FlushKeys();
    plat::ConsolePrintf("%s", texts.prompt);
    // One byte more than maxLength, all zero, so the text read in has room for its terminator.
    std::string typed(static_cast<size_t>(texts.maxLength) + 1, '\0');
    int n = menu.ReadText(&typed[0], texts.maxLength + 1, texts.secret ? 1 : 0);
    plat::ConsolePrintf("\n\n");
    // Nothing typed reports missing; the same bytes at the same length as the held value report
    // kept; anything else replaces the data block.
    if (n <= 0) {
        theInfo.Report(texts.missing);
    } else if (n == request.dataLength && std::memcmp(typed.data(), request.data, static_cast<size_t>(n)) == 0) {
        theInfo.Ok(texts.kept);
    } else {
        request.ResetData();
        request.SetData(typed.data(), n);
        theInfo.Ok(texts.changed);
    }
    plat::ConsolePrintf("\n");
    // The typed text leaves no copy behind.
    typed.assign(typed.size(), '\0');
}

void RunHeldText(CRequest& request, const HeldText& texts) {
    if (request.dataLength <= 0) {
        theInfo.Report(texts.missing);
        // The run ends as refused arguments (238), and nothing is sent.
        lastResult = EXIT_BAD_ARGUMENTS;
        return;
    }
    // The earlier flags are saved and restored after the run; the OR keeps any bits already set,
    // so concealment covers only this run.
    const uint8_t before = traceConceal;
    if (texts.secret)
        traceConceal |= TRACE_CONCEAL_TX;
    theInfo.RunRequest(&request);
    traceConceal = before;
}
