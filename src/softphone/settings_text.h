#pragma once
// The encodings microsip.ini comes in, and the one text form the trigger edit works on. A file
// that begins with a byte-order mark is read in that encoding (UTF-16 little or big endian, UTF-8)
// and its text is UTF-8 inside; a file without one is the ANSI form of the softphone and its text
// is its bytes, one character per byte (the byte-preserving edit of settings_file.h). Turning the
// text back gives the file's exact bytes, mark included. Pure; any thread.
#include <stdexcept>
#include <string>
#include <string_view>

namespace talmirone::softphone {

enum class TextForm { one_byte, utf8, utf16_le, utf16_be };

struct SettingsText {
    TextForm form = TextForm::one_byte;
    std::string text;  // without the byte-order mark
};

// The file cannot be read as text without destroying it (a broken UTF-16 or UTF-8 sequence, an odd
// byte count, or zero bytes in the part the edit works on, which is UTF-16 without a mark).
class UndecodableSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UndecodableSettings with the reason in German.
SettingsText decode_settings(std::string_view bytes);
// decode_settings' exact inverse.
std::string encode_settings(const SettingsText& text);

// A line of the text as UTF-8, for the log.
std::string text_to_utf8(TextForm form, std::string_view text);

// The launcher's path (UTF-8) as it stands between the quotes of a trigger line in this form;
// throws TriggerPathError (triggers.h) when the form cannot hold it or it would break the line.
std::string launcher_path_in(TextForm form, std::string_view utf8_path);

}  // namespace talmirone::softphone
