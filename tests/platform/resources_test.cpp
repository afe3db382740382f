/*
 * Tests the embedded resource layer and CString::Format. Some tests read the program's own
 * resources through the Windows-style calls: the language of every entry, string table lookups,
 * lookup by name string or ordinal, the icon group and the two dialog templates. Others feed
 * damaged or truncated data to the parsers and expect refusal. Still others build compiled
 * resource data by hand with the little-endian writers and pass it straight to ParseBlock or
 * ParseDialogTemplate. Those hand-built tests check that resource names, types and control class
 * names fold only ASCII letters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/afx/core/afxstr.h"
#include "platform/kernel/wstr.h"
#include "platform/resources/dlgtemplate.h"
#include "platform/resources/icon.h"
#include "platform/resources/resblock.h"
#include "platform/resources/resources.h"
#include "platform/resources/winres.h"
#include "res/resource.h"

namespace {

using ferrotone::res::ControlClass;
using ferrotone::res::DialogItem;

// The language id every embedded entry must carry.
constexpr WORD kJapanese = 0x0411;

TEST(ResourcesTest, EveryResourceOfTheProgramIsJapanese) {
    const auto& entries = ferrotone::res::EmbeddedEntries();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries)
        EXPECT_EQ(e.language, kJapanese) << "type " << e.type.ordinal << " name " << e.name.ordinal;
    EXPECT_NE(FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), kJapanese),
              nullptr);
    // Asking for a different language finds nothing, so lookups do not fall back to the Japanese
    // entry.
    EXPECT_EQ(FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), 0x0409),
              nullptr);
}

TEST(ResourcesTest, LoadString) {
    WCHAR buffer[64];
    // The result counts characters without the terminator, 14 here.
    EXPECT_EQ(LoadStringW(nullptr, IDS_ABOUTBOX, buffer, 64), 14);
    EXPECT_EQ(std::u16string(buffer), u"バージョン情報(&A)...");
    // Cut to the buffer, NUL-terminated.
    EXPECT_EQ(LoadStringW(nullptr, IDS_ABOUTBOX, buffer, 5), 4);
    // A buffer of 5 holds four characters plus the NUL, so the result is 4 and the text is the
    // first four characters.
    EXPECT_EQ(std::u16string(buffer), u"バージョ");
    // The read-only form points into the resources.
    const WCHAR* direct = nullptr;
    // With a buffer size of zero, LoadStringW stores a pointer to the resource text in the buffer.
    // The string is then built from the returned length, not from a terminator.
    EXPECT_EQ(LoadStringW(nullptr, IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&direct), 0), 14);
    EXPECT_EQ(std::u16string(direct, 14), u"バージョン情報(&A)...");
    // Neighbours in the same block of sixteen, and another block, do not exist.
    EXPECT_EQ(LoadStringW(nullptr, IDS_ABOUTBOX + 1, buffer, 64), 0);
    // A missing string still leaves an empty string in the buffer.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(LoadStringW(nullptr, 57344, buffer, 64), 0);
}

TEST(ResourcesTest, FindByNameStringsAndOrdinals) {
    // "#102" names the ordinal 102, as on Windows.
    EXPECT_EQ(FindResourceW(nullptr, u"#102", RT_DIALOG),
              FindResourceW(nullptr, MAKEINTRESOURCEW(102), RT_DIALOG));
    // A name not in the #number form is looked up as a string name, and the dialog exists only
    // under its ordinal.
    EXPECT_EQ(FindResourceW(nullptr, u"IDD_MAIN_DIALOG", RT_DIALOG), nullptr);
    HRSRC manifest =
        FindResourceW(nullptr, MAKEINTRESOURCEW(CREATEPROCESS_MANIFEST_RESOURCE_ID), RT_MANIFEST_W);
    ASSERT_NE(manifest, nullptr);
    // The manifest bytes are read through LockResource and sized by SizeofResource, so the text
    // does not depend on a terminator.
    const auto* text = static_cast<const char*>(LockResource(LoadResource(nullptr, manifest)));
    const std::string xml(text, SizeofResource(nullptr, manifest));
    EXPECT_NE(xml.find(R"(level="asInvoker" uiAccess="false")"), std::string::npos);
    EXPECT_NE(
        xml.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0" )"
                 R"(processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" language="*")"),
        std::string::npos);
    // Only the running executable is a module here.
    EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(1), MAKEINTRESOURCEW(102), RT_DIALOG),
              nullptr);
}

TEST(ResourcesTest, IconGroupHasTheEightImages) {
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // ParseIconGroup reads the group directory, and LoadIconGroupImages decodes each image; both
    // are expected in the same order.
    const auto dir = ferrotone::res::ParseIconGroup(
        {static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group))),
         SizeofResource(nullptr, group)});
    ASSERT_TRUE(dir);
    // Size and bit depth per image in directory order. Width and height are equal for all eight.
    const std::pair<int, int> expected[] = {{32, 4}, {16, 4},  {48, 8},  {32, 8},
                                            {16, 8}, {48, 32}, {32, 32}, {16, 32}};
    ASSERT_EQ(dir->size(), 8u);
    const auto images = ferrotone::res::LoadIconGroupImages(IDR_MAINFRAME);
    ASSERT_EQ(images.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*dir)[i].width, expected[i].first);
        EXPECT_EQ((*dir)[i].height, expected[i].first);
        EXPECT_EQ((*dir)[i].bitCount, expected[i].second);
        EXPECT_EQ(images[i].width, expected[i].first);
        EXPECT_EQ(images[i].bitCount, expected[i].second);
        // The badge is round: corners transparent, centre opaque.
        const auto& px = images[i].argb;
        const int w = images[i].width;
        // Alpha is the top byte of each ARGB pixel. Indices 0 and w*w-1 are opposite corners, and
        // w*(w/2)+w/4 lies in the middle row a quarter of the way in; for w = 32 that is 512 + 8 =
        // 520.
        EXPECT_EQ(px[0] >> 24, 0u);
        EXPECT_EQ(px[static_cast<std::size_t>(w * w - 1)] >> 24, 0u);
        EXPECT_EQ(px[static_cast<std::size_t>(w * (w / 2) + w / 4)] >> 24, 0xFFu);
    }
}

TEST(DialogTemplateTest, DecodeRejectsDamagedImages) {
    // The icon image with ordinal 1.
    HRSRC icon = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_ICON);
    ASSERT_NE(icon, nullptr);
    std::span<const BYTE> data(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, icon))),
                               SizeofResource(nullptr, icon));
    ASSERT_TRUE(ferrotone::res::DecodeIconImage(data));
    // Prefixes of every seventh length from zero must all be refused. The full image decoded
    // above, so each refusal comes from the cut.
    for (std::size_t len = 0; len < data.size(); len += 7)
        EXPECT_FALSE(ferrotone::res::DecodeIconImage(data.first(len))) << len;
    // An empty span is not a dialog template.
    EXPECT_FALSE(ferrotone::res::ParseDialogTemplate({}));
}

// Expected values for one dialog control. A null text leaves the title unchecked by ExpectItems.
struct ItemCase {
    int id;
    ControlClass cls;
    const char16_t* text; // null for an ordinal title
    short x, y, cx, cy;
    DWORD style;
};

// Compares items in template order, field by field, and requires every extended style to be zero.
// SCOPED_TRACE labels each failure with the item index.
void ExpectItems(const std::vector<DialogItem>& items, const std::vector<ItemCase>& expected) {
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const DialogItem& it = items[i];
        const ItemCase& e = expected[i];
        EXPECT_EQ(it.id, e.id);
        // PredefinedClass maps the item's class, given by ordinal or by name, to the enum.
        EXPECT_EQ(ferrotone::res::PredefinedClass(it), e.cls);
        if (e.text) {
            EXPECT_FALSE(it.title.isOrdinal);
            EXPECT_EQ(it.title.name, e.text);
        }
        EXPECT_EQ(it.x, e.x);
        EXPECT_EQ(it.y, e.y);
        EXPECT_EQ(it.cx, e.cx);
        EXPECT_EQ(it.cy, e.cy);
        EXPECT_EQ(it.style, e.style) << std::hex << it.style << " vs " << e.style;
        EXPECT_EQ(it.exStyle, 0u);
    }
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST(DialogTemplateTest, MainDialog) {
    const auto t = ferrotone::res::LoadDialogTemplate(IDD_MAIN_DIALOG);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->style, static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_MINIMIZEBOX | WS_POPUP |
                                           WS_VISIBLE | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(t->exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 213);
    EXPECT_EQ(t->cy, 90);
    EXPECT_EQ(t->title, u"Ferrotone");
    EXPECT_EQ(t->menu.ordinal, 0);
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->pointSize, 9);
    EXPECT_EQ(t->weight, 400);
    EXPECT_EQ(t->italic, 0);
    EXPECT_EQ(t->charset, 1);
    EXPECT_EQ(t->typeface, u"MS UI Gothic");
    const DWORD combo = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    const DWORD label = kChild | SS_RIGHT | SS_CENTERIMAGE | WS_GROUP;
    const DWORD button = kChild | BS_PUSHBUTTON | WS_TABSTOP;
    // Items are listed in template order, which puts each combo box or edit before its label.
    ExpectItems(t->items,
                {
                    {IDC_INPUT_DEVICE, ControlClass::ComboBox, u"", 58, 7, 148, 131, combo},
                    {IDC_STATIC, ControlClass::Static, u"入力デバイス : ", 7, 7, 51, 12, label},
                    {IDC_OUTPUT_DEVICE, ControlClass::ComboBox, u"", 58, 26, 148, 131, combo},
                    {IDC_STATIC, ControlClass::Static, u"出力デバイス : ", 7, 26, 51, 12, label},
                    {IDC_BUFFER_SIZE, ControlClass::Edit, u"", 58, 44, 40, 14,
                     kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                    {IDC_STATIC, ControlClass::Static, u"バッファサイズ : ", 7, 44, 51, 14, label},
                    {IDC_START, ControlClass::Button, u"開始", 51, 67, 50, 16, button},
                    {IDC_STOP, ControlClass::Button, u"停止", 111, 67, 50, 16, button},
                });
}

TEST(DialogTemplateTest, AboutBox) {
    const auto t = ferrotone::res::LoadDialogTemplate(IDD_ABOUTBOX);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->style,
              static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(t->exStyle, 0u);
    EXPECT_EQ(t->cx, 227);
    EXPECT_EQ(t->cy, 62);
    EXPECT_EQ(t->title, u"バージョン情報");
    EXPECT_EQ(t->typeface, u"MS UI Gothic");
    EXPECT_EQ(t->pointSize, 9);
    // The icon control's case has a null text, so its title is checked separately below.
    ExpectItems(
        t->items,
        {
            {IDC_STATIC, ControlClass::Static, nullptr, 14, 14, 18, 21, kChild | SS_ICON},
            {IDC_VERSION_TEXT, ControlClass::Static, u"Ferrotone, Version 1.0", 42, 14, 114, 8,
             kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP},
            {IDC_COPYRIGHT_TEXT, ControlClass::Static, u"Copyright (C) 2026 Ferrotone developers",
             42, 37, 178, 8, kChild | SS_LEFT | WS_GROUP},
            {IDOK, ControlClass::Button, u"OK", 170, 7, 50, 14,
             kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
        });
    // The icon control names the icon by its resource id.
    EXPECT_TRUE(t->items[0].title.isOrdinal);
    EXPECT_EQ(t->items[0].title.ordinal, IDR_MAINFRAME);
}

TEST(DialogTemplateTest, TruncatedTemplatesAreRefused) {
    HRSRC h = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), RT_DIALOG);
    std::span<const BYTE> data(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, h))),
                               SizeofResource(nullptr, h));
    // The full template parses, so each refusal in the loop is caused by the cut alone.
    ASSERT_TRUE(ferrotone::res::ParseDialogTemplate(data));
    // The last item ends in its extra-data count; every shorter prefix lacks part of something.
    for (std::size_t len = 0; len + 1 < data.size(); ++len)
        EXPECT_FALSE(ferrotone::res::ParseDialogTemplate(data.first(len))) << len;
}

// Little-endian writers for building resource data in the tests.
void Put16(std::vector<BYTE>& b, unsigned v) {
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
}
void Put32(std::vector<BYTE>& b, DWORD v) {
    // Low half first, so Put32 is little-endian as well.
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutText(std::vector<BYTE>& b, const std::u16string& text) {
    for (char16_t c : text)
        Put16(b, c);
    // A zero character ends each string in the compiled data.
    Put16(b, 0);
}
void Align4(std::vector<BYTE>& b) {
    // Rounds the size up to a multiple of four, padding with zero bytes: a size of 5 becomes 8,
    // and 8 stays 8.
    b.resize((b.size() + 3) & ~std::size_t{3});
}

// One entry of a compiled resource block, as windres writes it, whose type and name are strings
// and whose data is the single byte `tag`.
void AppendEntry(std::vector<BYTE>& block, const std::u16string& type, const std::u16string& name,
                 BYTE tag) {
    // The header after the two size fields: the type and name strings, padding to four bytes, then
    // the fixed fields.
    std::vector<BYTE> h;
    PutText(h, type);
    PutText(h, name);
    Align4(h);
    Put32(h, 0);      // DataVersion
    Put16(h, 0x1030); // MemoryFlags
    Put16(h, kJapanese);
    Put32(h, 0); // Version
    Put32(h, 0); // Characteristics
    // DataSize is 1 for the single tag byte. HeaderSize is the header built in h plus the 8 bytes
    // of the two size fields themselves.
    Put32(block, 1);
    Put32(block, static_cast<DWORD>(h.size() + 8));
    block.insert(block.end(), h.begin(), h.end());
    block.push_back(tag);
    // Each entry ends on a four-byte boundary, so the next entry's size fields start aligned.
    Align4(block);
}

// Resource names and types are looked up as FindResourceW does: only ASCII letters fold. Letters
// outside ASCII that have case pairs (Unicode folding would match some of them to ASCII letters),
// and the punctuation 32 code points away from ASCII letters, must not match.
TEST(ResourcesTest, NamesAndTypesMatchWithoutRegardToAsciiCase) {
    std::vector<BYTE> block;
    AppendEntry(block, u"Melody", u"Intro", 1);
    AppendEntry(block, u"Melody", u"Ärger", 2);
    AppendEntry(block, u"Melody", u"A[1]@", 3);
    AppendEntry(block, u"Melody", u"Kit", 4);
    AppendEntry(block, u"Melody", u"Sound", 5);
    AppendEntry(block, u"Ménu", u"Main", 6);
    // Six entries are built, all of type Melody except the last, and all must parse back.
    const auto entries = ferrotone::res::ParseBlock(block);
    ASSERT_EQ(entries.size(), 6u);

    struct Case {
        const char16_t* type;
        const char16_t* name;
        int tag; // 0: not found
    };
    // Tag 0 marks lookups that must fail. These are a prefix or extension of a name, a lower-case
    // non-ASCII letter against its stored upper-case form, punctuation 32 code points from an
    // ASCII letter, fullwidth letters, and characters Unicode would fold to ASCII letters.
    const Case cases[] = {
        {u"Melody", u"Intro", 1},
        {u"MELODY", u"intro", 1},
        {u"mElOdY", u"INTRO", 1},
        {u"Melody", u"Intr", 0},
        {u"Melody", u"Intro2", 0},
        {u"Melody", u"ÄRGER", 2},
        {u"Melody", u"ärger", 0},
        {u"Melody", u"a[1]@", 3},
        {u"Melody", u"A{1}@", 0},
        {u"Melody", u"A[1]`", 0},
        {u"Melody", u"kIT", 4},
        {u"Melody", u"\u212Ait", 0}, // KELVIN SIGN, which Unicode folds to k
        {u"Melody", u"sound", 5},
        {u"Melody", u"\u017Found", 0}, // LATIN SMALL LETTER LONG S, which Unicode folds to s
        {u"Melody", u"ＩＮＴＲＯ", 0},
        {u"méNU", u"MAIN", 6},
        {u"MÉNU", u"Main", 0},
        {u"Melod", u"Intro", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ferrotone::WideToUtf8(c.type) + " " + ferrotone::WideToUtf8(c.name));
        // Both ids are passed as string pointers, so each lookup compares names.
        const auto* e =
            ferrotone::res::FindEntry(entries, ferrotone::res::ResId::FromPointer(c.type),
                                      ferrotone::res::ResId::FromPointer(c.name));
        if (c.tag == 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->data.size(), 1u);
            // The single data byte identifies which entry matched.
            EXPECT_EQ(e->data[0], c.tag);
        }
    }
}

// A dialog template may name a predefined control class by ordinal or by name; names match
// without regard to ASCII letter case only.
TEST(DialogTemplateTest, ClassNamesMatchWithoutRegardToAsciiCase) {
    struct Case {
        const char16_t* name; // null: the ordinal
        WORD ordinal;
        std::optional<ControlClass> cls;
    };
    // Names must match in full, so a trailing space, a prefix and other control class names find
    // nothing. By ordinal, 0x0080 gives Button and 0x0085 ComboBox, while 0x0086 gives no class.
    const Case cases[] = {
        {u"Button", 0, ControlClass::Button},
        {u"BUTTON", 0, ControlClass::Button},
        {u"edit", 0, ControlClass::Edit},
        {u"sTATIC", 0, ControlClass::Static},
        {u"LISTBOX", 0, ControlClass::ListBox},
        {u"scrollbar", 0, ControlClass::ScrollBar},
        {u"COMBOBOX", 0, ControlClass::ComboBox},
        {u"Ed\u0131t", 0, std::nullopt},   // dotless i, which Unicode upper-cases to I
        {u"ED\u0130T", 0, std::nullopt},   // I with a dot, which Unicode lower-cases to i
        {u"\u017Ftatic", 0, std::nullopt}, // long s, which Unicode upper-cases to S
        {u"ＥＤＩＴ", 0, std::nullopt},
        {u"Edit ", 0, std::nullopt},
        {u"Butto", 0, std::nullopt},
        {u"ComboBoxEx32", 0, std::nullopt},
        {u"RichEdit20W", 0, std::nullopt},
        {nullptr, 0x0080, ControlClass::Button},
        {nullptr, 0x0085, ControlClass::ComboBox},
        {nullptr, 0x0086, std::nullopt},
    };
    // An extended template without a font, one control per case.
    std::vector<BYTE> t;
    // Version 1 followed by 0xFFFF marks the extended dialog template format.
    Put16(t, 1);
    Put16(t, 0xFFFF);
    Put32(t, 0); // help id
    Put32(t, 0); // extended style
    Put32(t, WS_POPUP);
    // The item count is the number of cases, one control each.
    Put16(t, static_cast<unsigned>(std::size(cases)));
    // The dialog's x, y, cx and cy, each 10.
    for (int i = 0; i < 4; ++i)
        Put16(t, 10);
    Put16(t, 0); // no menu
    // 0 selects the default dialog class; the title string follows it.
    Put16(t, 0); // the default class
    PutText(t, u"Classes");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each extended item starts on a four-byte boundary.
        Align4(t);
        // Help id, then extended style, then style.
        Put32(t, 0);
        Put32(t, 0);
        Put32(t, WS_CHILD | WS_VISIBLE);
        for (int j = 0; j < 4; ++j)
            Put16(t, 5);
        // The id is 32 bits wide in the extended format. 1000 + i ties each parsed item back to
        // its case.
        Put32(t, static_cast<DWORD>(1000 + i));
        if (cases[i].name) {
            PutText(t, cases[i].name);
        } else {
            // 0xFFFF followed by a WORD names the class by ordinal.
            Put16(t, 0xFFFF);
            Put16(t, cases[i].ordinal);
        }
        Put16(t, 0); // empty text
        Put16(t, 0); // no extra data
    }
    const auto parsed = ferrotone::res::ParseDialogTemplate(t);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->items.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name ? ferrotone::WideToUtf8(c.name) : std::to_string(c.ordinal));
        EXPECT_EQ(parsed->items[i].id, static_cast<int>(1000 + i));
        // The id check confirms that items parsed in order, so the class comparison applies to the
        // right case.
        EXPECT_EQ(ferrotone::res::PredefinedClass(parsed->items[i]), c.cls);
    }
}

TEST(CStringTest, Format) {
    struct Case {
        CString got;
        const char16_t* want;
    };
    // Builds a CString through Format from a wide format string and its arguments, so each case
    // can hold its result alongside the expected text.
    auto F = [](const char16_t* fmt, auto... args) {
        CString s;
        s.Format(fmt, args...);
        return s;
    };
    // The cases cover a version-query path, width and padding flags, the smallest int, unsigned
    // and hex output, and length modifiers. They also cover %c, a width on %s, a null string
    // printed as (null), and a lone % at the end, which is dropped.
    const Case cases[] = {
        {F(u"%s%04x%04x%s", u"\\StringFileInfo\\", 0x411u, 0x3a4u, u"\\FileVersion"),
         u"\\StringFileInfo\\041103a4\\FileVersion"},
        {F(u"%s Ver.%s", u"Ferrotone", u"1.00"), u"Ferrotone Ver.1.00"},
        {F(u"%d", -2147483647 - 1), u"-2147483648"},
        {F(u"%d|%5d|%-5d|%05d", 0, 42, 42, -42), u"0|   42|42   |-0042"},
        {F(u"%u %X %%", 4000000000u, 0xBEEFu), u"4000000000 BEEF %"},
        {F(u"%lld|%ld|%lu|%hd", -9000000000000000000LL, -5L, 4000000000UL, 7),
         u"-9000000000000000000|-5|4000000000|7"},
        {F(u"%c|%-3c|%04s|%s|50%", u'a', u'b', u"xy", static_cast<const char16_t*>(nullptr)),
         u"a|b  |  xy|(null)|50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

} // namespace
