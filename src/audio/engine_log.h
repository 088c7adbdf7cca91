#pragma once
// Log lines of the transcription engine (logger name "audio_service_dual"). Thin front over the
// process log so that the audio, VAD and channel code share one way of writing. Any thread.
#include <functional>
#include <string>

namespace talmirone::engine_log {

enum class Level { debug, info, warning, error };

void debug(const std::string& message);
void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);

// Tests observe the engine's lines through a sink that receives every line (debug included) besides
// the normal log. Pass an empty function to remove it.
void set_observer(std::function<void(Level, const std::string&)> observer);

}  // namespace talmirone::engine_log
