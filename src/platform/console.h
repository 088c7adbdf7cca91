#pragma once
// The process's standard streams. A program started without a console (the installed Windows
// executable, or a POSIX process started with closed descriptors) has no usable standard output;
// then both streams are sent to the log file. Called once from start-up on the main thread.
#include <filesystem>

namespace talmirone::platform {

// Notes which standard streams the process was started without. Runs by itself before main on
// POSIX (and there parks /dev/null on the missing descriptors so later files cannot take them);
// call it again only after closing descriptors on purpose (tests). Nothing to do on Windows.
void capture_standard_stream_state();

// Whether standard output / standard error lead somewhere.
bool has_standard_output();
bool has_standard_error();

// Opens standard output on file (append) when the process has none, and sends standard error to
// the same place when it has none. Returns true when standard output was redirected.
bool redirect_missing_standard_streams(const std::filesystem::path& file);

// Pushes out what the standard streams still hold: flushes them and, where a copying thread serves
// them (POSIX), waits a bounded time until it has written everything to the log. Runs by itself at
// exit(); call it before std::_Exit or quick_exit, which skip that. Afterwards the standard streams
// lead nowhere.
void finish_standard_streams();

// Whether streams opened by redirect_missing_standard_streams() turn "\n" into CR LF themselves
// (Windows text mode). Where they do not, writers that care add the CR (core/print.h).
bool redirected_streams_translate_line_ends();

}  // namespace talmirone::platform
