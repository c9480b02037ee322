// The drop programs' logic: the command line that reaches d88cut.exe whole,
// a file's folder, and which outputs a run wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drop.h"

namespace {

// How the C runtime of Windows splits a command line after the program's
// name: white space separates arguments outside quotes; 2n backslashes
// before a quote give n and the quote opens or closes, 2n+1 give n and a
// quote; other backslashes stand for themselves.
std::vector<std::string> SplitLikeTheCRuntime(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: one quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            arg.append(backslashes, '\\');
            if (i == line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i];
        }
        args.push_back(arg);
    }
    return args;
}

TEST(DropTest, EveryArgumentReachesTheProgramWhole) {
    const std::vector<std::string> names = {
        R"(C:\disks\game.d88)",
        R"(C:\a b\c d.d88)",
        R"(C:\a,b;c=d%OS%^&!()\x.d88)",
        R"(\\server\share\x.d88)",
        R"(C:\trailing\)",
        R"(C:\two\\)",
        R"(a"b)",
        R"(a\"b)",
        R"(a\\"b c)",
        "",
        "\t tab and spaces \t",
        "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \xf0\x9f\x8e\xb5.d88",
    };
    for (const std::string& name : names) {
        char line[256];
        std::size_t length = 0;
        ASSERT_TRUE(drop::AppendArgument(line, sizeof line, length, "first"));
        ASSERT_TRUE(drop::AppendArgument(line, sizeof line, length, name.c_str())) << name;
        ASSERT_TRUE(drop::AppendArgument(line, sizeof line, length, "1"));
        EXPECT_EQ(length, std::strlen(line));
        EXPECT_EQ(SplitLikeTheCRuntime(line), (std::vector<std::string>{"first", name, "1"}))
            << name << " as " << line;
    }
}

TEST(DropTest, AnArgumentThatDoesNotFitLeavesTheLineAsItWas) {
    char line[16];
    std::size_t length = 0;
    ASSERT_TRUE(drop::AppendArgument(line, sizeof line, length, "abc"));
    EXPECT_STREQ(line, "\"abc\"");
    // Eight bytes more need 11, one too many with the NUL.
    EXPECT_FALSE(drop::AppendArgument(line, sizeof line, length, "01234567"));
    EXPECT_STREQ(line, "\"abc\"");
    EXPECT_EQ(length, 5u);
    EXPECT_TRUE(drop::AppendArgument(line, sizeof line, length, "0123456"));
    EXPECT_STREQ(line, "\"abc\" \"0123456\"");
    EXPECT_EQ(length, 15u);
}

TEST(DropTest, FolderOfAPath) {
    struct Case {
        const char* path;
        const char* folder;  // null: none
    };
    const Case cases[] = {
        {R"(C:\disks\game.d88)", R"(C:\disks)"},
        {R"(C:\game.d88)", R"(C:\)"},
        {R"(\\server\share\game.d88)", R"(\\server\share)"},
        {R"(\\?\C:\long\game.d88)", R"(\\?\C:\long)"},
        {R"(\\?\C:\root.d88)", R"(\\?\C:\)"},
        {R"(\\?\UNC\server\share\game.d88)", R"(\\?\UNC\server\share)"},
        {R"(C:\game.\ disk.d88 )", R"(C:\game.)"},
        {"game.d88", nullptr},
        {R"(\game.d88)", nullptr},
    };
    for (const Case& c : cases) {
        char folder[64];
        const bool found = drop::FolderOf(c.path, folder, sizeof folder);
        EXPECT_EQ(found, c.folder != nullptr) << c.path;
        if (found && c.folder != nullptr) {
            EXPECT_STREQ(folder, c.folder) << c.path;
        }
    }
    char small[8];
    EXPECT_FALSE(drop::FolderOf(R"(C:\disks\game.d88)", small, sizeof small));
}

TEST(DropTest, WhatARunWrote) {
    platform::FileStamp none;
    platform::FileStamp old;
    old.exists = true;
    old.identity = {7, 100, 0};
    old.writeTime = 1000;
    old.size = 3072;
    struct Case {
        const char* what;
        platform::FileStamp before, after;
        bool wrote;
    };
    auto with = [&](auto change) {
        platform::FileStamp s = old;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"absent before and after", none, none, false},
        {"new", none, old, true},
        {"untouched", old, old, false},
        {"removed", old, none, false},
        {"another file (renamed over it)", old,
         with([](platform::FileStamp& s) { s.identity.index = 101; }), true},
        {"another 128-bit ID", old, with([](platform::FileStamp& s) { s.identity.indexHigh = 1; }),
         true},
        {"another volume", old, with([](platform::FileStamp& s) { s.identity.volume = 8; }), true},
        {"written in place", old, with([](platform::FileStamp& s) { s.writeTime = 1001; }), true},
        {"another size", old, with([](platform::FileStamp& s) { s.size = 1; }), true},
    };
    for (const Case& c : cases) EXPECT_EQ(drop::Wrote(c.before, c.after), c.wrote) << c.what;
}

}  // namespace
