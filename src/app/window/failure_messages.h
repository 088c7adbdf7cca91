#pragma once
// The window's error boxes and the status lines that go with them: what failed, in the user's
// words, with what they can do about it. Plain functions of the failure, so each text is checked
// without opening a window.
//
// Threads: any (pure functions of their arguments and of the model cache's location).
#include <QString>
#include <string>

#include "app/call/call_lifecycle.h"
#include "app/call/model_provisioning.h"

namespace talmirone {

// One error box and the status line shown beside it while the call lasts.
struct FailureMessage {
    QString title;
    QString text;
    QString status;
};

// Where a user sees every audio device by name (and can test it), named in the device error boxes.
inline constexpr const char* kDeviceListPlace = "Settings → Audio";

// A call's service could not be built or started; `model` is the configured Whisper model.
FailureMessage call_failure_message(const CallFailure& failure, const std::string& model);

// One side's input does not deliver during a call: the box (status unused) ...
FailureMessage input_failure_message(const InputReport& report);
// ... and why, short enough for the status line.
QString input_reason(const InputReport& report);

// The start-up fetch or load of `model` failed: the box, and the status line shown until a call
// starts; the words follow how the fetch failed (app/call/model_failure_text.h).
FailureMessage missing_model_message(const std::string& model, const ModelLoadOutcome& outcome);

// No virtual cable was found at a call start.
FailureMessage no_cable_message();

}  // namespace talmirone
