// Trigger removal from microsip.ini bytes: which lines go, and that every other byte stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "softphone/settings_file.h"
#include "softphone/stored_lines.h"
#include "softphone/trigger_removal.h"
#include "softphone/trigger_writing.h"

namespace talmirone::softphone {
namespace {

const std::string kStart = "cmdCallStart=\"C:\\Program Files\\Talmirone\\Talmirone_Command.exe\" /callstart";
const std::string kEnd = "cmdCallEnd=\"C:\\Program Files\\Talmirone\\Talmirone_Command.exe\" /callend";
const std::string kIncoming = "cmdIncomingCall=\"C:\\Talmirone\\Talmirone_Command.exe\" /incoming";

TEST(SettingsFile, SplitAndJoinGiveBackEveryByte) {
    const std::vector<std::string> files = {
        "",
        "\n",
        "[Settings]",
        "[Settings]\r\n",
        "no marker\nat all",
        std::string("\xEF\xBB\xBF;\x00\xff bin\r\n[settings]\n[Settings]\na=\xe4\r\n\n", 34),
        "[Settings]\n[Settings]\nx\n",
    };
    for (const auto& bytes : files) {
        const auto split = split_settings_file(bytes);
        EXPECT_EQ(join_settings_file(split), bytes);
    }
    const auto split = split_settings_file("pre[x]\n[Settings]\r\na=1\n");
    EXPECT_EQ(split.prefix, "pre[x]\n");
    EXPECT_EQ(split.lines, (std::vector<std::string>{"[Settings]\r", "a=1", ""}));
}

TEST(TriggerRemoval, TableByteForByte) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::vector<std::string> removed;
    };
    const std::string other = "cmdCallStart=\"C:\\Tools\\recorder.exe\" /start";
    const Case cases[] = {
        {"installer's two lines, LF",
         "[Settings]\nring=1\n" + kStart + "\n" + kEnd + "\n[Calls]\nx=2\n",
         "[Settings]\nring=1\n[Calls]\nx=2\n",
         {kStart, kEnd}},
        {"CR LF lines keep their CR LF",
         "[Settings]\r\nring=1\r\n" + kStart + "\r\n" + kEnd + "\r\nvol=3\r\n",
         "[Settings]\r\nring=1\r\nvol=3\r\n",
         {kStart, kEnd}},
        {"incoming key counts too, in any section",
         "[Settings]\n" + kIncoming + "\n[Other]\n  " + kEnd + "\t\n",
         "[Settings]\n[Other]\n",
         {kIncoming, kEnd}},
        {"another program's trigger stays",
         "[Settings]\n" + other + "\n" + kEnd + "\n",
         "[Settings]\n" + other + "\n",
         {kEnd}},
        {"blank before = is not the key",
         "[Settings]\ncmdCallStart =\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart\n",
         "[Settings]\ncmdCallStart =\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart\n",
         {}},
        {"case-sensitive key and name",
         "[Settings]\ncmdcallstart=\"C:\\Talmirone\\x.exe\"\ncmdCallEnd=\"C:\\talmirone\\x.exe\"\n",
         "[Settings]\ncmdcallstart=\"C:\\Talmirone\\x.exe\"\ncmdCallEnd=\"C:\\talmirone\\x.exe\"\n",
         {}},
        {"a line that merely names the program is not ours",
         "[Settings]\n;Talmirone: cmdCallEnd=off\nx=1 cmdCallEnd=Talmirone\n"
         "cmdCallEnd=\"C:\\Tools\\Talmirone-Helper.exe\" /callend\n"
         "cmdCallEnd=\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart\n"
         "cmdCallStart=\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart --log\n",
         "[Settings]\n;Talmirone: cmdCallEnd=off\nx=1 cmdCallEnd=Talmirone\n"
         "cmdCallEnd=\"C:\\Tools\\Talmirone-Helper.exe\" /callend\n"
         "cmdCallEnd=\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart\n"
         "cmdCallStart=\"C:\\Talmirone\\Talmirone_Command.exe\" /callstart --log\n",
         {}},
        {"ours from any folder, earlier installations included",
         "[Settings]\ncmdCallStart=\"D:\\Alt\\Talmirone_Command.exe\" /callstart\r\n"
         "cmdCallEnd=\"\\\\server\\x y\\Talmirone_Command.exe\" /callend\nv=1\n",
         "[Settings]\nv=1\n",
         {"cmdCallStart=\"D:\\Alt\\Talmirone_Command.exe\" /callstart",
          "cmdCallEnd=\"\\\\server\\x y\\Talmirone_Command.exe\" /callend"}},
        {"prefix before [Settings] is never touched",
         std::string("\xff\xfe") + kStart + "\n[Settings]\n" + kStart + "\n",
         std::string("\xff\xfe") + kStart + "\n[Settings]\n",
         {kStart}},
        {"no marker: the whole file is searched", "a=1\n" + kEnd, "a=1", {kEnd}},
        {"last line without line end",
         "[Settings]\r\nvol=\xe4\xfc\r\n" + kStart,
         "[Settings]\r\nvol=\xe4\xfc\r",
         {kStart}},
        {"no trigger lines at all", "[Settings]\r\nvol=3\r\n", "[Settings]\r\nvol=3\r\n", {}},
    };
    for (const auto& c : cases) {
        const TriggerRemoval r = remove_talmirone_triggers(c.before);
        EXPECT_EQ(r.bytes, c.after) << c.what;
        EXPECT_EQ(r.removed, c.removed) << c.what;
        EXPECT_EQ(r.changed(), !c.removed.empty()) << c.what;
    }
}

// The installer's edit and the uninstaller's removal with the stored lines give back every byte.
TEST(TriggerRemoval, PutsBackWhatTheEditTookOut) {
    const std::string launcher = "C:\\Programme\\Talmirone\\Talmirone_Command.exe";
    const std::string originals[] = {
        "[Settings]\r\ncmdCallStart=C:\\Tools\\rec.exe start\r\ncmdIncomingCall=C:\\Tools\\rec.exe ring\r\n"
        "cmdCallEnd=C:\\Tools\\rec.exe stop\r\nvolume=5\r\n[Account]\r\nuser=1\r\n",
        "[Settings]\n;Talmirone ist toll\nOnIncoming=x\nvolume=5\n",
        "a=1\ncmdIncomingCall=first\nb=2\ncmdCallEnd=keep",
        "cmdIncomingCall=at the start\nb=1\n",
        "[Settings]\nx=1\n[Other]\ncmdCallStart=foo\nOnIncoming=bar\ncmdCallStart=again\n",
        "[Settings]\r\ncmdCallStart=a\r\nOnIncoming=b\r\ncmdIncomingCall=c\r\n\r\n[X]\r\n",
        "[Settings]\n\tcmdCallEnd=C:\\x.exe\t%09\n  cmdIncomingCall=\xe4%\r\n",
        "[Settings]\n\nvolume=1\n\ncmdIncomingCall=after the second blank line\n\n[X]\n",
        "",
    };
    for (const std::string& original : originals) {
        const TriggerEdit edit = edit_triggers(original, launcher);
        const StoredLines stored{TextForm::one_byte, edit.stored};
        const auto parsed = parse_stored_lines(format_stored_lines(stored));
        ASSERT_TRUE(parsed) << original;
        EXPECT_EQ(parsed->lines, edit.stored) << original;
        const TriggerRemoval r = remove_talmirone_triggers(edit.text, parsed->lines);
        EXPECT_EQ(r.bytes, original) << edit.text;
        EXPECT_FALSE(r.removed.empty());
    }
}

TEST(TriggerRemoval, StoredLinesFindTheirPlaceInAFileChangedSinceTheInstall) {
    const std::string launcher = "C:\\T\\Talmirone_Command.exe";
    const std::string original =
        "[Settings]\r\nvolume=5\r\ncmdIncomingCall=ring\r\ncmdCallStart=rec\r\ncmdCallEnd=stop\r\n";
    const TriggerEdit edit = edit_triggers(original, launcher);
    ASSERT_EQ(edit.stored.size(), 3u);
    // The softphone wrote its settings back: another volume, CR LF on our lines; the user set a
    // call-end command of their own in place of ours.
    const std::string changed =
        "[Settings]\r\nvolume=7\r\ncmdCallStart=\"C:\\T\\Talmirone_Command.exe\" "
        "/callstart\r\ncmdCallEnd=mine\r\n";
    const TriggerRemoval r = remove_talmirone_triggers(changed, edit.stored);
    EXPECT_EQ(r.bytes,
              "[Settings]\r\nvolume=7\r\ncmdIncomingCall=ring\r\ncmdCallStart=rec\r\ncmdCallEnd=mine\r\n");
    EXPECT_EQ(r.restored, (std::vector<std::string>{"cmdCallStart=rec", "cmdIncomingCall=ring"}));

    // A line the file holds again is not doubled; a place not found is where our first line stood.
    const std::vector<StoredLine> stored = {
        {StoredLine::Place::after_line, "", 0, "gone=1", "OnIncoming=x"},
        {StoredLine::Place::after_previous, "", 0, "", "cmdIncomingCall=ring"},
    };
    const TriggerRemoval again = remove_talmirone_triggers(
        "[Settings]\na=1\ncmdCallEnd=\"C:\\T\\Talmirone_Command.exe\" /callend\ncmdIncomingCall=ring\n",
        stored);
    EXPECT_EQ(again.bytes, "[Settings]\na=1\nOnIncoming=x\ncmdIncomingCall=ring\n");
}

TEST(StoredLines, ForeignFormatsAndCutRecordsAreNotRead) {
    for (const std::string bad :
         {"", "talmirone softphone lines 1 one-byte", "other\n", "talmirone softphone lines 1 latin-9\n",
          "talmirone softphone lines 1 one-byte\nafter-line\t\t0\tx\n",
          "talmirone softphone lines 1 one-byte\nsomewhere\t\t0\t\tx\n",
          "talmirone softphone lines 1 one-byte\nat-start\t\t-1\t\tx\n",
          "talmirone softphone lines 1 one-byte\nat-start\t\t0\t\tx%0\n",
          "talmirone softphone lines 1 one-byte\nat-start\t\t0\t\tx%G1\n"})
        EXPECT_FALSE(parse_stored_lines(bad)) << bad;
    EXPECT_TRUE(parse_stored_lines("talmirone softphone lines 1 utf-16le\n"));
}

}  // namespace
}  // namespace talmirone::softphone
