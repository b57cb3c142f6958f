/*
 * Tables shared by the range clear tools: four counted arguments in order, and two menu options.
 */
#include "tools/frontend/RangeWipe.h"

const ToolArg kRangeWipeArgs[4] = {{ARG_LINK}, {ARG_SCALE}, {ARG_FIRST_INDEX}, {ARG_LAST_INDEX}};

const ToolOption kRangeWipeOptions[2] = {
    {'I', " I. indice Inicial a zerar               [", OPT_FIRST_INDEX},
    {'F', " F. indice Final a zerar                 [", OPT_LAST_INDEX},
};
