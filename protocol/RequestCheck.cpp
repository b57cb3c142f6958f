/*
 * Checks a request before it runs and starts the run, for either platform machine. PrepareRequest
 * writes the validation status, then checks the link through the machine, then the scale number,
 * then the command letter. The letter's row in kRules tells which platforms take it, which field
 * check it needs and which first step it starts with. Every failure goes through the machine's
 * SetResult and leaves the step None. ExecuteRequest either resumes a paused run, or calls the
 * machine's Prepare and, on success, sets the first state and runs. The two scans keep their
 * progress in the request's scan counters.
 */
#include "protocol/RequestCheck.h"

#include <cstdio>

#include "links/LinkParams.h"
#include "platform/pfile.h"
#include "run/CRequest.h"

namespace {

enum class Check {
    None,
    DateTime,   // 'B' 'W': date and time when either is set
    Index,      // first and last index from 0
    Recipe,     // first and last index from 1
    File,       // a file that opens for reading
    FileSlot,   // slot 1..34, then a file
    Currency,   // 1 to 9 bytes
    Promo,      // at most 200 bytes
    Config,     // at least 17 bytes
    Password,   // at most 12 bytes
    KeyFields,  // keyboard-map fields
    Footer,     // footer text
    Label       // label text
};

// Platform bits: a rule applies where its mask shares a bit with the platform's, so ON_BOTH (3)
// matches either platform.
enum : uint8_t { ON_D = 1, ON_E = 2, ON_BOTH = ON_D | ON_E };

// One row for each command letter: the platforms that accept it, the check its request must pass
// and the kind of first exchange handed back as the step.
struct LetterRule {
    char letter;
    uint8_t platforms;
    Check check;
    FirstStep step;
};

// FindRule stops at the first row with a matching letter, so a second row for the same letter
// would never be reached. A letter without a row fails with BAD_COMMAND.
const LetterRule kRules[] = {
    {CMD_ENQ, ON_BOTH, Check::None, FirstStep::Status},
    {'A', ON_BOTH, Check::None, FirstStep::Command},
    {'E', ON_BOTH, Check::None, FirstStep::Command},
    {'I', ON_BOTH, Check::None, FirstStep::Command},
    {'M', ON_BOTH, Check::None, FirstStep::Command},
    {'Q', ON_BOTH, Check::None, FirstStep::Command},
    {'B', ON_BOTH, Check::DateTime, FirstStep::Command},
    {'W', ON_BOTH, Check::DateTime, FirstStep::Command},
    {'C', ON_BOTH, Check::Index, FirstStep::Command},
    {'T', ON_BOTH, Check::Index, FirstStep::Command},
    {'U', ON_BOTH, Check::Index, FirstStep::Command},
    {'Z', ON_BOTH, Check::Index, FirstStep::Command},
    {'n', ON_E, Check::Index, FirstStep::Command},
    {'z', ON_E, Check::Index, FirstStep::Command},
    {'D', ON_BOTH, Check::Index, FirstStep::Query},
    {'F', ON_BOTH, Check::Index, FirstStep::Query},
    {'G', ON_BOTH, Check::Index, FirstStep::Query},
    {'R', ON_BOTH, Check::Index, FirstStep::Query},
    {'d', ON_E, Check::Index, FirstStep::Query},
    {'N', ON_BOTH, Check::Recipe, FirstStep::Query},
    {'L', ON_BOTH, Check::None, FirstStep::Query},
    {'S', ON_BOTH, Check::None, FirstStep::Query},
    {'V', ON_BOTH, Check::None, FirstStep::Query},
    {'s', ON_E, Check::None, FirstStep::Query},
    {'H', ON_BOTH, Check::File, FirstStep::Command},
    {'Y', ON_BOTH, Check::File, FirstStep::Command},
    {'f', ON_E, Check::FileSlot, FirstStep::Command},
    {'J', ON_BOTH, Check::Currency, FirstStep::Command},
    {'X', ON_BOTH, Check::Promo, FirstStep::Command},
    {'P', ON_BOTH, Check::Config, FirstStep::Command},
    {'c', ON_E, Check::Password, FirstStep::Command},
    {'K', ON_BOTH, Check::KeyFields, FirstStep::Command},
    {'O', ON_BOTH, Check::KeyFields, FirstStep::Command},
    {'r', ON_E, Check::Footer, FirstStep::Command},
    {'e', ON_E, Check::Label, FirstStep::Command},
};

const LetterRule* FindRule(char letter, uint16_t platform) {
    // A platform other than D or E gets no bit, so every letter is refused on it. Example: 'n' on
    // platform D gives ON_E & ON_D = 0, so nullptr.
    uint8_t on = platform == PLAT_D ? ON_D : platform == PLAT_E ? ON_E : 0;
    for (const LetterRule& rule : kRules)
        if (rule.letter == letter)
            return (rule.platforms & on) ? &rule : nullptr;
    return nullptr;
}

// A file that the file-data commands can send: named, present and readable.
bool FileReadable(const CRequest& r) {
    // An empty path fails before any open is tried.
    if (!r.filePath[0])
        return false;
    FILE* f = plat::OpenToRead(r.filePath);
    if (!f)
        return false;
    // The file is only probed: it is opened and closed again at once.
    std::fclose(f);
    return true;
}

// The order of the tests decides the code. Example with 0..3399: first 0 and last 3400 gives
// BAD_ENDIDX; first 5 and last 2 gives BAD_RANGE.
ResultCode CheckIndices(const CRequest& r, int32_t low, int32_t high) {
    if (r.firstIndex < low || r.firstIndex > high)
        return BAD_INIIDX;
    if (r.lastIndex < low || r.lastIndex > high)
        return BAD_ENDIDX;
    if (r.firstIndex > r.lastIndex)
        return BAD_RANGE;
    return SUCCESS;
}

ResultCode CheckLetter(CRequest& r, Check check, uint16_t platform) {
    // Items and totals count from 0, recipes from 1; platform D scales hold
    // 3400 of each, platform E scales 4000.
    const int32_t slots = platform == PLAT_D ? 3400 : 4000;
    switch (check) {
    case Check::None:
        return SUCCESS;
    case Check::DateTime:
        // One value set and the other negative still goes through both checks. The date is tested
        // first, so a request with both bad reports BAD_DATE.
        if (r.date < 0 && r.time < 0)
            return SUCCESS;  // the command takes the computer's clock
        if (r.CheckDate())
            return BAD_DATE;
        if (r.CheckTime())
            return BAD_HOUR;
        return SUCCESS;
    case Check::Index:
        return CheckIndices(r, 0, slots - 1);
    case Check::Recipe:
        return CheckIndices(r, 1, slots);
    case Check::FileSlot:
        // The slot is tested before the file, so a bad slot with a missing file gives BAD_RANGE.
        if (r.firstIndex < 1 || r.firstIndex > 34)
            return BAD_RANGE;
        return FileReadable(r) ? SUCCESS : BAD_DATA;
    case Check::File:
        return FileReadable(r) ? SUCCESS : BAD_DATA;
    case Check::Currency:
        // Empty currency data fails. Promo has no lower bound and the password accepts length 0,
        // so empty data passes both.
        return r.dataLength < 1 || r.dataLength > 9 ? BAD_DATA : SUCCESS;
    case Check::Promo:
        return r.dataLength > 200 ? BAD_DATA : SUCCESS;
    case Check::Config:
        if (r.dataLength < 17) {
            // Only this data check and the text scan change the log; the others keep the log 1
            // that PrepareRequest wrote.
            r.SetLog(4);
            return BAD_DATA;
        }
        return SUCCESS;
    case Check::Password:
        return r.dataLength < 0 || r.dataLength > 12 ? BAD_DATA : SUCCESS;
    case Check::KeyFields:
        return ScanKeyFields(r);
    case Check::Footer:
        return ScanText(r, 10, 56);
    case Check::Label:
        return ScanText(r, 100, 2048);
    }
    // Reached only for a Check value that no case above names.
    return BAD_COMMAND;
}

ResultCode CheckLink(CMachine& m, CRequest& r) {
    // The returned mask may hold several bits; the first tested here decides, in the order name,
    // baud, parity, data bits, stop bits, channel.
    uint32_t bad = m.ValidateLink(&r.link);
    if (bad & LINK_BAD_NAME) {
        r.SetLog(2);
        return BAD_CON;
    }
    if (bad & LINK_BAD_BAUD)
        return BAD_BAUD;
    if (bad & LINK_BAD_PARITY)
        return BAD_PARITY;
    if (bad & LINK_BAD_DATA)
        return BAD_DATABIT;
    if (bad & LINK_BAD_STOP)
        return BAD_STOPBIT;
    // A multiplexer has four channels: any other would talk to whichever
    // scale it selected last. (Only the serial check marks the channel.)
    if (r.link.linkType == LINK_COM && (bad & LINK_BAD_CHANNEL))
        return BAD_CHANNEL;
    return SUCCESS;  // a bad link type is left to the attach
}

}  // namespace

// Each '*' closes a field. Example: "12*345*" gives scanCount 2 and then BAD_DATA, being fewer
// than 28. "1**" fails at the second '*'. Digits after the last '*' are never counted as a field.
// scanDone is set on every exit, failures included, and scanIndex is left at the failing byte.
ResultCode ScanKeyFields(CRequest& r) {
    r.ResetScan();
    ResultCode result = SUCCESS;
    for (; r.scanIndex < r.dataLength; ++r.scanIndex) {
        uint8_t b = r.data[r.scanIndex];
        if (b == '*') {
            if (r.scanRun == 0) {
                result = BAD_DATA;  // empty field
                break;
            }
            r.scanRun = 0;
            ++r.scanCount;
        } else if (b >= '0' && b <= '9') {
            if (++r.scanRun > 5) {
                result = BAD_DATA;
                break;
            }
        } else {
            result = BAD_DATA;
            break;
        }
    }
    if (result == SUCCESS && r.scanCount < 28)
        result = BAD_DATA;
    r.scanDone = 1;
    return result;
}

ResultCode ScanText(CRequest& r, int maxLineEnds, int maxLine) {
    // Empty data fails with log 5 before the counters are reset.
    if (r.dataLength == 0) {
        r.SetLog(5);
        return BAD_DATA;
    }
    r.ResetScan();
    for (; r.scanIndex < r.dataLength; ++r.scanIndex) {
        uint8_t b = r.data[r.scanIndex];
        // scanRun counts the bytes since the last CR, not the CR itself. With the footer's limits,
        // an 11th CR fails with log 6 and a 57th byte in one line fails with log 7. Bytes after
        // '@' are never looked at.
        if (b == '\r') {
            r.scanRun = 0;
            if (++r.scanCount > maxLineEnds) {
                r.SetLog(6);
                return BAD_DATA;
            }
        } else if (b == '@') {
            break;  // the text ends here
        } else if (++r.scanRun > maxLine) {
            r.SetLog(7);
            return BAD_DATA;
        }
    }
    return SUCCESS;
}

ResultCode PrepareRequest(CMachine& m, CRequest* r, FirstStep& step) {
    // Set first, so that every early return below leaves None.
    step = FirstStep::None;
    if (!r)
        return m.SetResult(BAD_REQUEST);
    // Only the first request bound is kept; later calls leave it.
    if (!m.req)
        m.req = r;
    // Written before any check, so that a failure is reported at the validation stage.
    r->SetTip(10);
    r->SetLog(1);
    r->SetStp(1);
    ResultCode result = CheckLink(m, *r);
    if (result != SUCCESS)
        return m.SetResult(result);
    if (r->scaleId < 0 || r->scaleId > 999999)
        return m.SetResult(BAD_SCALE);
    const LetterRule* rule = FindRule(r->command, m.Platform());
    if (!rule)
        return m.SetResult(BAD_COMMAND);
    result = CheckLetter(*r, rule->check, m.Platform());
    if (result != SUCCESS)
        return m.SetResult(result);
    // The step is handed back only after every check has passed.
    step = rule->step;
    return m.SetResult(SUCCESS);
}

ResultCode ExecuteRequest(CMachine& m, CRequest* r, const StateFn& firstState) {
    if (!r)
        return m.SetResult(BAD_REQUEST);
    // A run paused at its first frame goes on.
    if (m.Paused()) {
        m.Run(r);
        return m.Result();
    }
    ResultCode result = m.Prepare(r);
    if (result != SUCCESS)
        return result;
    r->SetTip(20);
    r->SetLog(1);
    r->SetStp(2);
    // firstState is a reference filled by Prepare at 303, so it holds this request's state; a copy
    // taken before that call would keep the earlier one.
    m.SetState(firstState);
    m.Run(r);  // its own return value is not the run's result
    return m.Result();
}
