#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "tests/version/version_fixture.h"

using fixtures::AllMissing;
using fixtures::LoadAll;
using fixtures::Values;
using fixtures::Wide;

namespace {

const Values kOwnValues = {
    u"Ferrotone developers",
    u"入力された音声データをそのまま出力",
    u"1.00",
    u"Ferrotone",
    u"Copyright (C) 2026 Ferrotone developers",
    u"Ferrotone",
    u"Ferrotone",
    u"1.00",
    u"-",
    u"-",
    u"-",
    u"-",
};

struct FixtureCase {
    const char* file;
    Values expected;
};

const FixtureCase kFixtureCases[] = {
    // Only the first translation counts; its table has all twelve values.
    {"several_translations.dll",
     {u"First Company", u"First description", u"2.00", u"first", u"(C) First", u"first.exe",
      u"First Product", u"2.0", u"first comments", u"First TM", u"first private",
      u"first special"}},
    // The string table stands under a language the translation does not name.
    {"other_language.dll", AllMissing()},
    // The four optional values are missing; "OriginalFileName" finds "OriginalFilename".
    {"standard_eight.dll",
     {u"会社", u"説明", u"3.10", u"eight", u"Copyright (C) Eight & Co.", u"eight.exe", u"Eight",
      u"3.1", u"-", u"-", u"-", u"-"}},
    // An empty value is the empty string, not "-"; a stored NUL is not part of the text.
    {"empty_values.dll",
     {u"", u"-", u"4.5", u"-", u"-", u"-", u"Product", u"-", u"-", u"-", u"-", u"-"}},
    {"no_translation.dll", AllMissing()},
    {"no_version.dll", AllMissing()},
    // Letter case of keys, language block and translation key does not matter.
    {"upper_case.dll",
     {u"-", u"-", u"5.00", u"-", u"-", u"case.exe", u"-", u"-", u"-", u"-", u"-", u"-"}},
};

TEST(CVersionTest, ReadsEachFixtureAsExpected) {
    for (const FixtureCase& c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(LoadAll(Wide(fixtures::Path(c.file))), c.expected);
    }
}

TEST(CVersionTest, FilesWithoutVersionInformationGiveDashes) {
    const auto dir = std::filesystem::temp_directory_path() / "ferrotone-version-test";
    std::filesystem::create_directories(dir);
    const auto text = dir / "notes.txt";
    fixtures::WriteFile(text, std::vector<unsigned char>(100, 'x'), 100);
    const auto empty = dir / "empty.bin";
    fixtures::WriteFile(empty, {}, 0);
    for (const auto& p : {text, empty, dir, dir / "does-not-exist.exe"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(LoadAll(Wide(p)), AllMissing());
    }
    std::filesystem::remove_all(dir);
}

TEST(CVersionTest, EmptyNameReadsTheRunningExecutable) {
    // This test program carries the product's resource block, as Ferrotone does.
    EXPECT_EQ(LoadAll(CString()), kOwnValues);
}

TEST(CVersionTest, ReadsTheProgramAndACopyUnderAnotherName) {
    EXPECT_EQ(LoadAll(Wide(FERROTONE_EXE)), kOwnValues);
    const auto copy = std::filesystem::temp_directory_path() / "ferrotone-copy-Relay";
    std::filesystem::copy_file(FERROTONE_EXE, copy,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(LoadAll(Wide(copy)), kOwnValues);
    std::filesystem::remove(copy);
}

TEST(CVersionTest, GettersAndSetValue) {
    fixtures::VersionProbe v;
    EXPECT_EQ(v.GetFileVersion(), u"");
    EXPECT_EQ(v.GetLegalCopyright(), u"");

    v.SetValue(2, u"7.0");
    v.SetValue(4, u"(C) me");
    v.SetValue(-1, u"ignored");
    v.SetValue(12, u"ignored");
    Values expected;
    expected[2] = u"7.0";
    expected[4] = u"(C) me";
    EXPECT_EQ(v.All(), expected);

    // A getter hands out a copy.
    CString copy = v.GetFileVersion();
    copy += u"x";
    EXPECT_EQ(v.GetFileVersion(), u"7.0");

    v.Clear();
    EXPECT_EQ(v.All(), Values{});
}

TEST(CVersionTest, SecondLoadReplacesEveryMember) {
    fixtures::VersionProbe v;
    v.Load(Wide(fixtures::Path("several_translations.dll")));
    v.Load(Wide(fixtures::Path("upper_case.dll")));
    EXPECT_EQ(v.All(), kFixtureCases[6].expected);
    v.Load(Wide(fixtures::Path("no_version.dll")));
    EXPECT_EQ(v.All(), AllMissing());
}

// Finds the version-tree node whose key is `key` in a file's bytes; returns its offset.
std::size_t FindNode(const std::vector<unsigned char>& bytes, const std::u16string& key) {
    std::vector<unsigned char> pattern;
    for (char16_t c : key) {
        pattern.push_back(static_cast<unsigned char>(c & 0xFF));
        pattern.push_back(static_cast<unsigned char>(c >> 8));
    }
    pattern.push_back(0);
    pattern.push_back(0);
    auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(it, bytes.end()) << "key not in fixture";
    return static_cast<std::size_t>(it - bytes.begin()) - 6;
}

TEST(CVersionTest, StoredValueLengthIsNotUsed) {
    auto bytes = fixtures::ReadFile(fixtures::Path("empty_values.dll"));
    // ProductName with a stored length of 0: the lookup gives a null pointer, the member is empty.
    const std::size_t product = FindNode(bytes, u"ProductName");
    bytes[product + 2] = 0;
    bytes[product + 3] = 0;
    // FileVersion with a stored length that leaves out the NUL: the text is read up to the NUL.
    const std::size_t file = FindNode(bytes, u"FileVersion");
    bytes[file + 2] = 3;
    const auto patched = std::filesystem::temp_directory_path() / "ferrotone-patched.dll";
    fixtures::WriteFile(patched, bytes, bytes.size());
    const Values v = LoadAll(Wide(patched));
    EXPECT_EQ(v[6], u"");
    EXPECT_EQ(v[2], u"4.5");
    std::filesystem::remove(patched);
}

// A truncated file is either still whole where the version lives, or it has no version
// information: never a partial read, never a crash.
TEST(CVersionTest, TruncatedCopiesReadWholeOrNotAtAll) {
    const auto copy = std::filesystem::temp_directory_path() / "ferrotone-truncated";
    for (const std::string& file :
         {fixtures::Path("standard_eight.dll").string(), std::string(FERROTONE_EXE)}) {
        SCOPED_TRACE(file);
        const auto bytes = fixtures::ReadFile(file);
        const Values whole = LoadAll(Wide(file));
        ASSERT_NE(whole, AllMissing());
        bool sawWhole = false;
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 600);
        for (std::size_t len = 0; len < bytes.size(); len += step) {
            fixtures::WriteFile(copy, bytes, len);
            const Values v = LoadAll(Wide(copy));
            if (sawWhole) {
                ASSERT_EQ(v, whole) << "length " << len;
            } else if (v == whole) {
                sawWhole = true;
            } else {
                ASSERT_EQ(v, AllMissing()) << "length " << len;
            }
        }
    }
    std::filesystem::remove(copy);
}

TEST(CVersionTest, BitFlippedCopiesNeverReadOutsideTheFile) {
    const auto copy = std::filesystem::temp_directory_path() / "ferrotone-flipped";
    auto bytes = fixtures::ReadFile(fixtures::Path("several_translations.dll"));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
        bytes[i] ^= bit;
        fixtures::WriteFile(copy, bytes, bytes.size());
        for (const auto& value : LoadAll(Wide(copy))) {
            // A value comes from inside the version resource, which is shorter than 64 KiB.
            ASSERT_LT(value.size(), 0x8000u) << "byte " << i;
            ASSERT_EQ(value.find(u'\0'), std::u16string::npos) << "byte " << i;
        }
        bytes[i] ^= bit;
    }
    std::filesystem::remove(copy);
}

} // namespace
