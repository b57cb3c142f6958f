// What the clear tools of a range share: the counted arguments (link, scale,
// first and last index) and the command-menu options of the range.
#pragma once
#include "tools/frontend/Tool.h"

extern const ToolArg kRangeWipeArgs[4];
extern const ToolOption kRangeWipeOptions[2];
