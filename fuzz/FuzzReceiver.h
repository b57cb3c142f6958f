// The receiver targets of both platforms: one request runs against answers
// taken from the fuzz input, through a link kept in memory and virtual time.
#pragma once
#include <cstddef>
#include <cstdint>

// Input: the command letter (an index into the letters of the platform),
// a flag byte, the first index, the span to the last index, the blocks that
// a load hands out (a count, then each led by its length), the data or file
// bytes of a command that sends its data block or a file (led by its
// length), then the scale's answers: the n-th piece (led by its length)
// arrives after the n-th frame that the host writes.
//
// Properties: every run ends with a result of the machines' range, a failure
// is recorded in the request, no block handed to the request overflows its
// data block, the number of frames written stays bounded, the link's uses
// are given back as the command letter says, and nothing reads or writes
// out of bounds (the sanitizers).
void RunReceiver(const uint8_t* data, size_t size, uint16_t platform);
