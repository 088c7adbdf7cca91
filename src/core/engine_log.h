#pragma once
// Log lines of the transcription engine (logger name "audio_service_dual"). Thin front over the
// process log so that the audio, VAD and channel code share one way of writing. Any thread.
#include <exception>
#include <functional>
#include <string>

namespace talmirone {
class Config;
}

namespace talmirone::engine_log {

enum class Level { debug, info, warning, error };

void debug(const std::string& message);
void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);

// The engine's log set-up: when the process has no log yet, lines of level info and above go to
// nadrelo.log in temp_audio of the user-data folder if gui.enable_logging is true. Takes effect
// once per process; later calls (and set-ups after a log is in force) change nothing.
void setup(const Config& config);

// A number with a fixed count of decimals ("%.2f"), as the log lines show values.
std::string fixed(double value, int decimals);

// The second error line after a failure: "Traceback: {exception type}: {what}".
void traceback(const std::exception& e);

// Tests observe the engine's lines through a sink that receives every line (debug included) besides
// the normal log (tests/support/engine_log_recorder.h). Pass an empty function to remove it.
void set_observer(std::function<void(Level, const std::string&)> observer);

}  // namespace talmirone::engine_log
