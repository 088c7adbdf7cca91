// The microsip.ini edit byte for byte, and the launcher path's one-byte form.
#include <gtest/gtest.h>

#include <string>

#include "softphone/settings_file.h"
#include "softphone/trigger_writing.h"
#include "softphone/triggers.h"

namespace sp = talmirone::softphone;
using namespace std::string_literals;

namespace {

const std::string kLauncher = R"(C:\Program Files\Talmirone\Talmirone_Command.exe)";
const std::string S = R"(cmdCallStart="C:\Program Files\Talmirone\Talmirone_Command.exe" /callstart)";
const std::string E = R"(cmdCallEnd="C:\Program Files\Talmirone\Talmirone_Command.exe" /callend)";

struct EditCase {
    const char* name;
    std::string before;
    std::string after;
};

const EditCase kEdits[] = {
    {"no_settings_section_appends_without_header", "[Account]\nlabel=x\n",
     "[Account]\nlabel=x\n\n" + S + "\n" + E},
    {"settings_last_with_final_line_end", "[Settings]\nvolume=5\n",
     "[Settings]\nvolume=5\n\n" + S + "\n" + E},
    {"settings_last_without_final_line_end", "[Settings]\nvolume=5", "[Settings]\nvolume=5\n" + S + "\n" + E},
    {"settings_before_other_section_after_its_blank_lines", "[Settings]\nvolume=5\n\n[Account]\nuser=1\n",
     "[Settings]\nvolume=5\n\n" + S + "\n" + E + "\n[Account]\nuser=1\n"},
    {"existing_triggers_replaced_in_place_incoming_dropped",
     "[Settings]\ncmdCallStart=\"C:\\old\\x.exe\" "
     "/a\ncmdIncomingCall=anything\nOnIncoming=foo\ncmdCallEnd=old\n"
     "volume=5\n[Account]\n",
     "[Settings]\n" + S + "\n" + E + "\nvolume=5\n[Account]\n"},
    {"indented_trigger_replaced", "[Settings]\n  cmdCallEnd=old  \nx=1\n[A]\n",
     "[Settings]\n" + E + "\nx=1\n" + S + "\n[A]\n"},
    {"crlf_lines_keep_cr_new_lines_bare_lf", "[Settings]\r\nvolume=5\r\n[Account]\r\nuser=1\r\n",
     "[Settings]\r\nvolume=5\r\n" + S + "\n" + E + "\n[Account]\r\nuser=1\r\n"},
    {"crlf_replaced_trigger_loses_its_cr", "[Settings]\r\ncmdCallStart=old\r\nx=1\r\n",
     "[Settings]\r\n" + S + "\nx=1\r\n\n" + E},
    {"other_case_or_blank_before_equals_not_recognised",
     "[Settings]\ncmdcallstart=old\ncmdCallEnd =old\nCMDINCOMINGCALL=keep\n",
     "[Settings]\ncmdcallstart=old\ncmdCallEnd =old\nCMDINCOMINGCALL=keep\n\n" + S + "\n" + E},
    {"bytes_before_marker_untouched_even_trigger_lines",
     "\xff\xfe\x00\x01garbage\ncmdCallStart=before\n[Settings]\nname=M\xfcller\n"s,
     "\xff\xfe\x00\x01garbage\ncmdCallStart=before\n[Settings]\nname=M\xfcller\n\n"s + S + "\n" + E},
    {"triggers_in_other_sections_are_replaced_too",
     "[Settings]\nx=1\n[Other]\ncmdCallStart=foo\nOnIncoming=bar\n",
     "[Settings]\nx=1\n" + S + "\n" + E + "\n[Other]\n" + S + "\n"},
    // The marker inside a value opens no section: the lines are appended as for a file without one.
    {"marker_only_inside_a_line_still_gets_triggers", "[Account]\nnote=see [Settings]x\n",
     "[Account]\nnote=see [Settings]x\n\n" + S + "\n" + E},
    {"empty_file", "", "\n" + S + "\n" + E},
};

class TriggerEdit : public ::testing::TestWithParam<EditCase> {};

}  // namespace

TEST_P(TriggerEdit, GivesExactBytes) {
    const EditCase& c = GetParam();
    EXPECT_EQ(sp::write_triggers(c.before, kLauncher), c.after);
}

INSTANTIATE_TEST_SUITE_P(Files, TriggerEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TriggerEdit, SecondInstallationReplacesWithoutDuplicates) {
    const std::string once =
        sp::write_triggers("[Settings]\nvolume=5\n[Account]\n", R"(C:\A\Talmirone_Command.exe)");
    const std::string twice = sp::write_triggers(once, kLauncher);
    EXPECT_EQ(twice, "[Settings]\nvolume=5\n" + S + "\n" + E + "\n[Account]\n");
}

TEST(SettingsFile, SplitAndJoinKeepEveryByte) {
    for (const std::string& bytes :
         {""s, "\n"s, "a\r\n\r\n"s, "\x00[Settings]\xff\n\x80"s, "[Settings][Settings]\n"s}) {
        const sp::SettingsFile f = sp::split_settings_file(bytes);
        EXPECT_EQ(sp::join_settings_file(f), bytes);
    }
    const sp::SettingsFile f = sp::split_settings_file("ab[Settings]\r\nx=1\n");
    EXPECT_EQ(f.prefix, "ab");
    ASSERT_EQ(f.lines.size(), 3u);
    EXPECT_EQ(f.lines[0], "[Settings]\r");
    EXPECT_EQ(f.lines[2], "");
}

TEST(LauncherPath, OneBytePerCharacterOrAClearError) {
    EXPECT_EQ(sp::launcher_path_bytes(R"(C:\Programme\Tälmirone\Talmirone_Command.exe)"),
              "C:\\Programme\\T\xe4lmirone\\Talmirone_Command.exe");
    EXPECT_EQ(sp::launcher_path_bytes("C:\\\xc2\xa0\xc3\xbf"), "C:\\\xa0\xff");
    for (const char* bad : {"C:\\Preis\xe2\x82\xac\\T.exe",  // € is beyond one byte
                            "C:\\\xf0\x9f\x8e\xa4\\T.exe",   // emoji
                            "C:\\bad\xff.exe",               // not UTF-8
                            "C:\\a\" /callend \"x",          // would close the quotes
                            "C:\\a\nOnIncoming=x",           // would start a line of its own
                            "C:\\a\r\\T.exe"}) {
        EXPECT_THROW(sp::launcher_path_bytes(bad), sp::TriggerPathError) << bad;
    }
    try {
        sp::launcher_path_bytes("C:\\\xe2\x82\xac");
    } catch (const sp::TriggerPathError& e) {
        EXPECT_NE(std::string(e.what()).find("U+20AC"), std::string::npos) << e.what();
    }
}
