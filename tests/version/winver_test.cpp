/*
 * Tests the version-resource functions against the built program and two fixture DLLs. ReadBlock
 * fetches a block the way callers do: first the size, then the data. It returns an empty vector
 * when either step fails, and each test reads its own copy. The tests cover the fixed part, the
 * translation entry, path lookup without regard to letter case, failing files, and reads into
 * buffers shorter than the block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/kernel/wstr.h"
#include "platform/version/winver.h"
#include "tests/version/version_fixture.h"

namespace {

std::vector<BYTE> ReadBlock(const std::u16string& file) {
    // The handle starts at a nonzero value so the next check proves that the size call writes zero
    // into it, rather than leaving it untouched.
    DWORD handle = 123;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    // Clearing the vector on failure lets callers test block.empty() instead of keeping a separate
    // flag.
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), handle, size, block.data()))
        block.clear();
    return block;
}

std::u16string Text(LPVOID p) {
    // Copies up to the first NUL, so p must point to a NUL-terminated UTF-16 string inside the
    // block.
    return static_cast<const WCHAR*>(p);
}

const std::u16string kExe = ferrotone::Utf8ToWide(FERROTONE_EXE);

TEST(VerQueryValueTest, FixedPartOfTheProgram) {
    const auto block = ReadBlock(kExe);
    ASSERT_FALSE(block.empty());
    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
    // The path "\\" names the fixed part. Its length must equal the struct's size before the
    // memcpy below may copy that many bytes.
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, p, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // The MS part holds the major version in its high word and the minor in its low word, so
    // 0x00010000 with an LS part of zero reads as version 1.0.
    EXPECT_EQ(info.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileVersionLS, 0u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(info.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(info.dwFileFlags, 0u);
    EXPECT_EQ(info.dwFileOS, 4u);
    EXPECT_EQ(info.dwFileType, 1u);
    EXPECT_EQ(info.dwFileSubtype, 0u);
}

TEST(VerQueryValueTest, TranslationOfTheProgramIsJapaneseShiftJis) {
    const auto block = ReadBlock(kExe);
    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
    ASSERT_EQ(len, 4u);
    const auto* b = static_cast<const BYTE*>(p);
    // Building each WORD from its bytes, low byte first, avoids depending on the host's byte
    // order. The language comes first and the code page second, matching the "041103a4" table name
    // used in the next test.
    EXPECT_EQ(b[0] | (b[1] << 8), 0x0411);
    EXPECT_EQ(b[2] | (b[3] << 8), 0x03A4);
}

TEST(VerQueryValueTest, PathsMatchWithoutRegardToLetterCase) {
    const auto block = ReadBlock(kExe);
    struct Case {
        const char16_t* path;
        const char16_t* value; // null: not found
    };
    // The cases cover mixed case in block names and keys, a key absent from the table, another
    // translation's table, and a cut-off and an extended key (only whole names match). The last
    // case is a missing top-level block.
    const Case cases[] = {
        {u"\\StringFileInfo\\041103a4\\FileVersion", u"1.00"},
        {u"\\stringfileinfo\\041103A4\\FILEVERSION", u"1.00"},
        {u"\\StringFileInfo\\041103a4\\OriginalFileName", u"Ferrotone"},
        {u"\\StringFileInfo\\041103a4\\ProductVersion", u"1.00"},
        {u"\\StringFileInfo\\041103a4\\Comments", nullptr},
        {u"\\StringFileInfo\\040904b0\\FileVersion", nullptr},
        {u"\\StringFileInfo\\041103a4\\FileVersio", nullptr},
        {u"\\StringFileInfo\\041103a4\\FileVersionX", nullptr},
        {u"\\NoSuchBlock", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ferrotone::WideToUtf8(c.path));
        LPVOID p = nullptr;
        UINT len = 0;
        const BOOL found = VerQueryValueW(block.data(), c.path, &p, &len);
        if (c.value == nullptr) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(Text(p), c.value);
            // len counts UTF-16 characters including the terminator, so "1.00" gives 5.
            EXPECT_EQ(len, std::u16string(c.value).size() + 1); // windres stores the NUL
        }
    }
}

TEST(GetFileVersionInfoTest, FailuresSetTheSizeToZero) {
    DWORD handle = 0;
    // An empty name, a file that does not exist, and a directory.
    for (const char16_t* name : {u"", u"/nonexistent/file.exe", u"/"}) {
        // The error code is cleared first so that a code left over from an earlier call cannot
        // satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(name, &handle), 0u);
        EXPECT_NE(GetLastError(), 0u);
    }
    const auto noVersion = fixtures::Wide(fixtures::Path("no_version.dll"));
    // A file that exists but carries no version resource must also report size zero.
    EXPECT_EQ(GetFileVersionInfoSizeW(noVersion, &handle), 0u);
    BYTE buffer[64];
    EXPECT_FALSE(GetFileVersionInfoW(noVersion, 0, sizeof buffer, buffer));
}

TEST(GetFileVersionInfoTest, ShortBufferGetsAShortenedBlockThatStaysSafe) {
    const auto file = fixtures::Wide(fixtures::Path("several_translations.dll"));
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &handle);
    ASSERT_GT(size, 100u);
    // Cut right inside the string table: what still fits is found, the rest is not.
    for (DWORD len = 8; len < size; len += 2) {
        std::vector<BYTE> block(len);
        ASSERT_TRUE(GetFileVersionInfoW(file, handle, len, block.data()));
        // The block's first little-endian WORD is its recorded length. After truncation it must
        // stay within what was copied.
        EXPECT_LE(block[0] | (block[1] << 8), static_cast<int>(len - 2));
        LPVOID p = nullptr;
        UINT valueLen = 0;
        if (VerQueryValueW(block.data(), u"\\StringFileInfo\\040904e4\\SpecialBuild", &p,
                           &valueLen) &&
            p != nullptr) {
            const auto* begin = static_cast<const BYTE*>(p);
            ASSERT_GE(begin, block.data());
            // valueLen counts UTF-16 characters, so the value spans 2 * valueLen bytes, and all of
            // them must lie inside the shortened buffer.
            ASSERT_LE(begin + 2 * valueLen, block.data() + len);
        }
    }
}

} // namespace
