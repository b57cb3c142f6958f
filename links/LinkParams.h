// Link settings: how a scale is reached, and the checks and name functions
// that go with them.
#pragma once
#include <cstdint>

// Link kinds stored in LinkParams::linkType; the menus treat any other value, LINK_NONE included,
// as no usable kind.
enum : uint8_t { LINK_TCP = 1, LINK_USB = 2, LINK_COM = 3, LINK_NONE = 255 };

// Parity codes run from 1, so the menus index their letter and name tables with parity - 1;
// PARITY_UNSET falls outside those tables.
enum : uint8_t {
    PARITY_NONE = 1,
    PARITY_ODD = 2,
    PARITY_EVEN = 3,
    PARITY_MARK = 4,
    PARITY_SPACE = 5,
    PARITY_UNSET = 255
};

enum : uint32_t {
    MATCH_NAME = 0x01,
    MATCH_CHANNEL = 0x02,
    MATCH_BAUD = 0x04,
    MATCH_PARITY = 0x08,
    MATCH_DATA = 0x10,
    MATCH_STOP = 0x20
};

// Bits a Validate function can return; the menus take any nonzero result as an unusable setting.
enum : uint32_t {
    LINK_BAD_NAME = 0x01,
    LINK_BAD_CHANNEL = 0x02,
    LINK_BAD_BAUD = 0x04,
    LINK_BAD_PARITY = 0x08,
    LINK_BAD_DATA = 0x10,
    LINK_BAD_STOP = 0x20,
    LINK_BAD_TYPE = 0x40
};

// Longest link name a link can be opened with.
constexpr int LINK_NAME_MAX = 512;

struct LinkParams {
    char* name = nullptr;
    uint16_t channel = 0;
    uint32_t readTimeout = 0;
    uint32_t writeTimeout = 0;
    // The menus show a baud of zero as unset.
    int32_t baud = 0;
    uint8_t parity = PARITY_UNSET;
    uint8_t dataBits = 255;
    // Counted in tenths of a bit: 10 is one bit, 15 one and a half, 20 two; -1 means not set.
    int8_t stopBits = -1;
    uint8_t linkType = LINK_NONE;
    uint32_t matchFlags = 0;
    uint32_t validFlags = 0;
};

extern const int32_t kComBaudTable[19];
extern const int32_t kUsbBaudTable[14];

uint32_t ValidateLinkParams(LinkParams& params);
uint32_t ValidateTcpParams(LinkParams& params);
uint32_t ValidateUsbParams(LinkParams& params);
uint32_t ValidateComParams(LinkParams& params);

int ParseComNumber(const char* text, int32_t& number);
int IsComNumber(int32_t number);
int IsComName(const char* text);
int FormatComName(int32_t number, char* buffer, int size);
int ParseIpAddress(const char* text, uint32_t& packed);
int IsIpAddress(const char* text);
int FormatIpAddress(uint32_t packed, char* buffer, int size);
int IsUsbName(const char* text);
