#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/afx/core/afxmsg.h"
#include "platform/kernel/module.h"
#include "platform/kernel/wstr.h"

namespace {

std::u16string SelfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return ferrotone::Utf8ToWide(std::string(buf, static_cast<std::size_t>(n)));
}

TEST(GetModuleFileNameTest, WholePathOrCutWithInsufficientBuffer) {
    const std::u16string self = SelfPath();
    const DWORD len = static_cast<DWORD>(self.size());
    std::u16string buf(len + 10, u'#');

    SetLastError(ERROR_INVALID_DATA);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), len + 1), len);
    EXPECT_EQ(std::u16string(buf.c_str()), self);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // One character short: cut to nSize - 1, NUL-terminated, nSize returned.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), len), len);
    EXPECT_EQ(std::u16string(buf.c_str()), self.substr(0, len - 1));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(8), buf.data(), len + 1), 0u);
}

// Runs a program that prints its title line from a directory whose path is far longer than 260
// characters: it must still find itself, or its title would show "-" for the version.
TEST(GetModuleFileNameTest, ProgramStoredUnderALongPathFindsItsVersion) {
    // A directory of this run's own: other builds' test programs may run at the same time.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ferrotone-long-path-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    auto dir = root;
    for (int i = 0; i < 8; ++i)
        dir /= std::string(40, static_cast<char>('a' + i));
    std::filesystem::create_directories(dir);
    const auto exe = dir / "Relay.Tool";
    ASSERT_GT(exe.string().size(), 300u);
    std::filesystem::copy_file(PRINT_TITLE_EXE, exe,
                               std::filesystem::copy_options::overwrite_existing);

    FILE* p = popen(("'" + exe.string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 256> line{};
    const bool got = std::fgets(line.data(), line.size(), p) != nullptr;
    pclose(p);
    std::filesystem::remove_all(root);
    ASSERT_TRUE(got);
    // The name keeps its letter case and loses the part from its last dot on.
    EXPECT_STREQ(line.data(), "Relay Ver.1.00\n");
}

TEST(AppNameTest, BaseNameWithoutExtension) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/usr/bin/Ferrotone", u"Ferrotone"},
        {u"/opt/x/Ferrotone.exe", u"Ferrotone"},
        {u"/a.b/c", u"c"},
        {u"/tmp/My.Relay.bin", u"My.Relay"},
        {u"/tmp/.hidden", u""},
        {u"リレー", u"リレー"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(ferrotone::AppNameFromPath(path), name);
}

TEST(WideStringTest, AnyByteStringSurvivesTheRoundTrip) {
    const std::string cases[] = {
        "plain", "日本語", "\xFF\xFE bad \xC3", "\xED\xA0\x80 surrogate", "emoji \xF0\x9F\x8E\xB5",
        "",
    };
    for (const std::string& s : cases)
        EXPECT_EQ(ferrotone::WideToUtf8(ferrotone::Utf8ToWide(s)), s);
    EXPECT_EQ(ferrotone::Utf8ToWide("日本"), u"日本");
    EXPECT_EQ(ferrotone::Utf8ToWide("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");
}

} // namespace
