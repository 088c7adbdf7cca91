// Trigger removal from microsip.ini bytes: which lines go, and that every other byte stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "softphone/settings_file.h"
#include "softphone/trigger_removal.h"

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
        {"name and key anywhere in the line",
         ";Talmirone old: cmdCallEnd=off\n[Settings]\nx=1 cmdCallEnd=Talmirone\n",
         ";Talmirone old: cmdCallEnd=off\n[Settings]\n",
         {"x=1 cmdCallEnd=Talmirone"}},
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

}  // namespace
}  // namespace talmirone::softphone
