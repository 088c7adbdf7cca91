#pragma once
// The download pages of the two programs Talmirone needs beside itself.
namespace talmirone::installer {

inline constexpr const char* kVirtualCableDownload = "https://vb-audio.com/Cable/";
inline constexpr const char* kSoftphoneDownload = "https://www.microsip.org/downloads";

}  // namespace talmirone::installer
