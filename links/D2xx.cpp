/*
 * Holds the driver entry point names in Entry order and the library name with its override, and
 * binds every entry through a lookup the caller supplies.
 */
#include "links/D2xx.h"

#include <atomic>
#include <string>

namespace d2xx {

// The names must stay in the same order as the Entry enum, because BindEntries fills entries by
// index.
const char* const kEntryNames[ENTRY_COUNT] = {
    "FT_ListDevices", "FT_Open",          "FT_OpenEx",     "FT_Close",          "FT_Write",
    "FT_Read",        "FT_ResetDevice",   "FT_Purge",      "FT_SetTimeouts",    "FT_GetQueueStatus",
    "FT_SetBaudRate", "FT_SetDivisor",    "FT_SetDataCharacteristics",          "FT_SetFlowControl",
    "FT_SetDtr",      "FT_ClrDtr",        "FT_SetRts",     "FT_ClrRts",         "FT_GetModemStatus",
    "FT_SetChars",    "FT_SetBreakOn",    "FT_SetBreakOff", "FT_GetStatus",     "FT_SetEventNotification",
};

namespace {
const char* const kDefaultName = "libftd2xx.so";
std::string overrideName;
std::atomic<bool> overridden{false};
}  // namespace

const char* LibraryName() { return overridden.load() ? overrideName.c_str() : kDefaultName; }

// The flag is cleared before the string changes. A null argument leaves the default name in use.
void SetLibraryName(const char* nameOrPath) {
    overridden.store(false);
    if (nameOrPath) {
        overrideName = nameOrPath;
        overridden.store(true);
    }
}

int BindEntries(void* library, void* entries[ENTRY_COUNT], SymbolLookup lookup) {
    for (int i = 0; i < ENTRY_COUNT; ++i) {
        entries[i] = lookup(library, kEntryNames[i]);
        if (!entries[i])
            return 0;
    }
    return 1;
}

}  // namespace d2xx
