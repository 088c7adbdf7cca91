// Built only by include_probe_test: the voice-activity layer lies below the engine, so the engine's
// header is not on this file's include path and the compile must fail.
#include "engine/audio_channel.h"
