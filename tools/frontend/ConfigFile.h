// The configuration file of scale_setup, read into a request's data block.
#pragma once
#include <string>

class CRequest;

// Reads the configuration file (found as input files are) as text into the
// data block without its CR and LF bytes, at most 4095 bytes; returns the
// count. A file that does not open leaves the data block as it was.
int LoadConfigFile(CRequest& request, const std::string& openName);
