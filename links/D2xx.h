// Our declarations of the FTDI D2XX driver library's entry points, as the
// USB link uses them (Linux form: 32-bit DWORD and ULONG, plain calls), and
// their binding by name.
#pragma once
#include <cstdint>

namespace d2xx {

typedef void* FT_HANDLE;
typedef unsigned int FT_STATUS;
typedef unsigned int DWORD;
typedef unsigned int ULONG;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7
};

constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;

typedef FT_STATUS (*FnListDevices)(void* arg1, void* arg2, DWORD flags);
typedef FT_STATUS (*FnOpen)(int deviceNumber, FT_HANDLE* handle);
typedef FT_STATUS (*FnOpenEx)(void* arg, DWORD flags, FT_HANDLE* handle);
typedef FT_STATUS (*FnClose)(FT_HANDLE handle);
typedef FT_STATUS (*FnWrite)(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written);
typedef FT_STATUS (*FnRead)(FT_HANDLE handle, void* buffer, DWORD count, DWORD* read);
typedef FT_STATUS (*FnResetDevice)(FT_HANDLE handle);
typedef FT_STATUS (*FnPurge)(FT_HANDLE handle, ULONG mask);
typedef FT_STATUS (*FnSetTimeouts)(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
typedef FT_STATUS (*FnGetQueueStatus)(FT_HANDLE handle, DWORD* waiting);
typedef FT_STATUS (*FnSetBaudRate)(FT_HANDLE handle, ULONG baud);
typedef FT_STATUS (*FnSetDivisor)(FT_HANDLE handle, USHORT divisor);
typedef FT_STATUS (*FnSetDataCharacteristics)(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity);
typedef FT_STATUS (*FnSetFlowControl)(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff);
typedef FT_STATUS (*FnSetLine)(FT_HANDLE handle);  // SetDtr, ClrDtr, SetRts, ClrRts, SetBreakOn, SetBreakOff
typedef FT_STATUS (*FnGetModemStatus)(FT_HANDLE handle, ULONG* status);
typedef FT_STATUS (*FnSetChars)(FT_HANDLE handle, UCHAR eventChar, UCHAR eventEnable, UCHAR errorChar,
                                UCHAR errorEnable);
typedef FT_STATUS (*FnGetStatus)(FT_HANDLE handle, DWORD* rxQueue, DWORD* txQueue, DWORD* events);
typedef FT_STATUS (*FnSetEventNotification)(FT_HANDLE handle, DWORD mask, void* parameter);

// The entry points, in the order in which they are bound.
enum Entry {
    E_ListDevices,
    E_Open,
    E_OpenEx,
    E_Close,
    E_Write,
    E_Read,
    E_ResetDevice,
    E_Purge,
    E_SetTimeouts,
    E_GetQueueStatus,
    E_SetBaudRate,
    E_SetDivisor,
    E_SetDataCharacteristics,
    E_SetFlowControl,
    E_SetDtr,
    E_ClrDtr,
    E_SetRts,
    E_ClrRts,
    E_GetModemStatus,
    E_SetChars,
    E_SetBreakOn,
    E_SetBreakOff,
    E_GetStatus,
    E_SetEventNotification,
    ENTRY_COUNT
};
extern const char* const kEntryNames[ENTRY_COUNT];

// Name under which the driver library is loaded ("libftd2xx.so", found by the
// usual library search). Tests point it at a stand-in by path, since the
// library search path is fixed when the process starts; null restores it.
const char* LibraryName();
void SetLibraryName(const char* nameOrPath);

// Looks up every entry point by name, in table order; the first one missing
// ends it with 0 (entries already found stay set; the caller clears them).
typedef void* (*SymbolLookup)(void* library, const char* name);
int BindEntries(void* library, void* entries[ENTRY_COUNT], SymbolLookup lookup);

}  // namespace d2xx
