// The value menus of the link settings and the platform: each shows its
// choices with a '*' on the current value and writes a choice at once into
// the field it was built on.
#pragma once
#include <cstdint>

#include "menus/CBaseMenu.h"

class CRequest;
struct LinkParams;

// Multiplexer channel of a serial link: direct (0) or channels 1 to 4.
class CChannelMenu : public CBaseMenu {
public:
    explicit CChannelMenu(CRequest* request);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    CRequest* request;
    LinkParams* link;
};

// Serial baud rates, 50 to 115200.
class CComBaudMenu : public CBaseMenu {
public:
    explicit CComBaudMenu(int32_t* baud) : baud(baud) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    int32_t* baud;
};

// USB baud rates, 300 to 921600.
class CUsbBaudMenu : public CBaseMenu {
public:
    explicit CUsbBaudMenu(int32_t* baud) : baud(baud) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    int32_t* baud;
};

// Data bits, 5 to 8.
class CDataMenu : public CBaseMenu {
public:
    explicit CDataMenu(uint8_t* dataBits) : dataBits(dataBits) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    uint8_t* dataBits;
};

// Stop bits in tenths: 10, 15, 20.
class CStopMenu : public CBaseMenu {
public:
    explicit CStopMenu(int8_t* stopBits) : stopBits(stopBits) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    int8_t* stopBits;
};

// Parity: none, odd, even, mark, space.
class CParityMenu : public CBaseMenu {
public:
    explicit CParityMenu(uint8_t* parity) : parity(parity) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    uint8_t* parity;
};

// The scale's platform: D or E (the only ones with a protocol).
class CPlatformMenu : public CBaseMenu {
public:
    explicit CPlatformMenu(uint16_t* platform) : platform(platform) {}
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    uint16_t* platform;
};
