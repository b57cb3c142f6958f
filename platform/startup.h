// Order in which a program's static objects are built before main: first the
// program's own objects (its request, with the list and the ENQ request of
// the single-scale loads), then the connection line, then the report. They
// are taken down after main in the reverse order, so the report (whose queue
// may still hold requests bound to links) goes before the connection line.
#pragma once

#define STARTUP_TOOL_OBJECTS 1000
#define STARTUP_CONNECT_LINE 2000
#define STARTUP_INFO 3000

#define STARTUP_ORDER(n) __attribute__((init_priority(n)))
