#pragma once
// Plain message lines on standard output and standard error (the configuration's and other
// parts' printed messages). Each call writes one whole line and flushes, under one lock, so lines
// from different threads never interleave. While the standard streams lead into the log file
// (see platform/console.h) lines end with CR LF like the rest of that file, otherwise with LF.
#include <string>

namespace talmirone {

void print_line(const std::string& text);
void print_error_line(const std::string& text);

// Set by start-up when standard output/error were opened on the log file.
void set_print_crlf(bool crlf);

}  // namespace talmirone
