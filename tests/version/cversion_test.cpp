#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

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
    const auto dir = fixtures::TempPath("no-version");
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
    const auto copy = fixtures::TempPath("copy-Relay");
    std::filesystem::copy_file(FERROTONE_EXE, copy,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(LoadAll(Wide(copy)), kOwnValues);
    std::filesystem::remove(copy);
}

// Load reads the headers and the version resource, never the whole file: a copy followed by a
// hole that makes it 64 GiB long, which would take minutes to read through, loads at once with the
// same values. The hole takes no disk space.
TEST(CVersionTest, HugeSparseCopyLoadsAtOnce) {
    struct Case {
        std::string file;
        Values expected;
    };
    const Case cases[] = {
        {fixtures::Path("standard_eight.dll").string(), kFixtureCases[2].expected},
        {FERROTONE_EXE, kOwnValues},
    };
    const auto copy = fixtures::TempPath("sparse");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::copy_file(c.file, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(copy, std::uintmax_t{64} << 30);
        const auto start = std::chrono::steady_clock::now();
        const Values v = LoadAll(Wide(copy));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(v, c.expected);
        EXPECT_LT(took, std::chrono::seconds(5));
    }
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

std::vector<unsigned char> Utf16Le(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    return bytes;
}

// Finds the version-tree node whose key is `key` in a file's bytes; returns its offset.
std::size_t FindNode(const std::vector<unsigned char>& bytes, const std::u16string& key) {
    auto pattern = Utf16Le(key);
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
    const auto patched = fixtures::TempPath("patched.dll");
    fixtures::WriteFile(patched, bytes, bytes.size());
    const Values v = LoadAll(Wide(patched));
    EXPECT_EQ(v[6], u"");
    EXPECT_EQ(v[2], u"4.5");
    std::filesystem::remove(patched);
}

// A truncated file is either still whole where the version lives, or it has no version
// information: never a partial read, never a crash.
TEST(CVersionTest, TruncatedCopiesReadWholeOrNotAtAll) {
    const auto copy = fixtures::TempPath("truncated");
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

// Says whether a text occurs in copies of one file that each differ from it in one byte, without
// scanning a whole executable again for every copy.
class OccurrenceIndex {
public:
    explicit OccurrenceIndex(std::vector<unsigned char> original)
        : m_original(std::move(original)) {}

    // True when `text`, as UTF-16LE, occurs in the original with the byte at `at` set to `now`.
    bool Occurs(const std::u16string& text, std::size_t at, unsigned char now) {
        const auto pattern = Utf16Le(text);
        if (pattern.empty())
            return true;
        const std::size_t n = pattern.size();
        // An occurrence that leaves the changed byte alone is one of the original's.
        auto [it, added] = m_positions.try_emplace(text);
        if (added) {
            const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
            for (auto from = m_original.begin();;) {
                const auto hit = std::search(from, m_original.end(), searcher);
                if (hit == m_original.end())
                    break;
                it->second.push_back(static_cast<std::size_t>(hit - m_original.begin()));
                from = hit + 1;
            }
        }
        for (std::size_t pos : it->second)
            if (at < pos || at >= pos + n)
                return true;
        // Any other occurrence covers the changed byte.
        for (std::size_t pos = at + 1 >= n ? at + 1 - n : 0; pos <= at; ++pos) {
            if (pos + n > m_original.size())
                break;
            std::size_t j = 0;
            while (j < n && pattern[j] == (pos + j == at ? now : m_original[pos + j]))
                ++j;
            if (j == n)
                return true;
        }
        return false;
    }

private:
    std::vector<unsigned char> m_original;
    std::map<std::u16string, std::vector<std::size_t>> m_positions;
};

// A little-endian field of `width` bytes.
std::size_t Le(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
    std::size_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return v;
}

struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct FlipPlan {
    std::vector<ByteRange> visit; // one bit of each byte
    ByteRange dense;              // every bit of each byte: where the version resource is found
};

// A PE file: everything up to the end of its .rsrc section (the symbol table after it is never
// looked at), and densely that section: resource directory, data entry and resource.
FlipPlan PePlan(const std::vector<unsigned char>& bytes) {
    const std::size_t pe = Le(bytes, 0x3C, 4);
    const std::size_t table = pe + 24 + Le(bytes, pe + 20, 2);
    for (std::size_t i = 0; i < Le(bytes, pe + 6, 2); ++i) {
        const std::size_t sh = table + 40 * i;
        if (std::memcmp(&bytes.at(sh), ".rsrc", 6) == 0) {
            const std::size_t raw = Le(bytes, sh + 20, 4);
            const std::size_t end = raw + Le(bytes, sh + 16, 4);
            return {{{0, end}}, {raw, end}};
        }
    }
    ADD_FAILURE() << "no .rsrc section";
    return {};
}

// Our executable, too big to visit whole: the ELF header and the section headers, and densely the
// version resource with its entry header (32 bytes with ordinal type and name).
FlipPlan ElfPlan(const std::vector<unsigned char>& bytes) {
    const std::size_t shoff = Le(bytes, 40, 8);
    const std::size_t root = FindNode(bytes, u"VS_VERSION_INFO");
    const ByteRange version{root - 32, root + Le(bytes, root, 2)};
    return {{{0, 64}, {shoff, shoff + Le(bytes, 58, 2) * Le(bytes, 60, 2)}, version}, version};
}

// A damaged copy may lose values or read odd ones, but whatever it reads must be bytes of the copy
// itself: a value that does not occur in the file was read from memory outside it.
TEST(CVersionTest, BitFlippedCopiesNeverReadOutsideTheFile) {
    const auto copy = fixtures::TempPath("flipped");
    const std::string files[] = {
        fixtures::Path("several_translations.dll").string(),
        fixtures::Path("standard_eight.dll").string(),
        fixtures::Path("empty_values.dll").string(),
        FERROTONE_EXE,
    };
    for (std::size_t k = 0; k < std::size(files); ++k) {
        SCOPED_TRACE(files[k]);
        const auto bytes = fixtures::ReadFile(files[k]);
        ASSERT_GT(bytes.size(), 64u);
        const FlipPlan plan = bytes[0] == 'M' ? PePlan(bytes) : ElfPlan(bytes);
        ASSERT_LT(plan.dense.begin, plan.dense.end);
        OccurrenceIndex index(bytes);
        fixtures::WriteFile(copy, bytes, bytes.size());
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::size_t flips = 0, readable = 0;
        for (const ByteRange& r : plan.visit) {
            ASSERT_LE(r.end, bytes.size());
            for (std::size_t i = r.begin; i < r.end; ++i) {
                // Outside the dense range a byte gets one bit, another one in each file, so that
                // files of the same layout are not all hit at the same bit of the same field.
                const bool dense = i >= plan.dense.begin && i < plan.dense.end;
                const unsigned first = dense ? 0 : (i + k) % 8;
                const unsigned last = dense ? 7 : first;
                for (unsigned bit = first; bit <= last; ++bit) {
                    const auto flipped = static_cast<unsigned char>(bytes[i] ^ (1u << bit));
                    ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(i)), 1);
                    const Values values = LoadAll(Wide(copy));
                    ASSERT_EQ(::pwrite(fd, &bytes[i], 1, static_cast<off_t>(i)), 1);
                    ++flips;
                    if (values != AllMissing())
                        ++readable;
                    for (const auto& value : values) {
                        if (value != u"-") {
                            ASSERT_TRUE(index.Occurs(value, i, flipped))
                                << "byte " << i << " bit " << bit << " value of " << value.size()
                                << " characters: " << ferrotone::WideToUtf8(value);
                        }
                    }
                }
            }
        }
        ::close(fd);
        // Most damaged copies still have values to check.
        EXPECT_GT(readable, flips / 2);
    }
    std::filesystem::remove(copy);
}

} // namespace
