#pragma once
// Taking our trigger lines out of microsip.ini's bytes. A trigger line of ours contains anywhere
// one of "cmdIncomingCall=", "cmdCallStart=", "cmdCallEnd=" and anywhere "Talmirone" (both
// case-sensitive); all three keys count although only two are ever written. Every other byte of the
// file stays as it was: lines of other programs, keys with a blank before "=", the prefix before
// "[Settings]" and the line ends. Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

namespace talmirone::softphone {

bool is_talmirone_trigger_line(std::string_view line);

struct TriggerRemoval {
    std::string bytes;                 // the file without the trigger lines
    std::vector<std::string> removed;  // each removed line without leading and trailing white space
    bool changed() const { return !removed.empty(); }
};

TriggerRemoval remove_talmirone_triggers(std::string_view bytes);

}  // namespace talmirone::softphone
