/*
 * Parses a dialog template with version 1 and signature 0xFFFF from raw resource bytes into a
 * DialogTemplate and its items, and maps an item's window class to a predefined control class.
 * Reader walks a byte span with a cursor, and each read checks bounds and returns false instead of
 * reading past the end. ParseDialogTemplate therefore chains its reads and gives up with nullopt
 * at the first short field. LoadDialogTemplate finds the embedded entry with resource type ordinal
 * 5 and the given id and parses it.
 */
#include "platform/resources/dlgtemplate.h"

#include "platform/resources/winres.h"

namespace ferrotone::res {

namespace {

class Reader {
public:
    explicit Reader(std::span<const BYTE> d) : m_d(d) {}

    // Each read moves the cursor only when it succeeds.
    bool U16(WORD& v) {
        if (m_pos + 2 > m_d.size())
            return false;
        v = ReadU16(&m_d[m_pos]);
        m_pos += 2;
        return true;
    }
    bool U32(DWORD& v) {
        if (m_pos + 4 > m_d.size())
            return false;
        v = ReadU32(&m_d[m_pos]);
        m_pos += 4;
        return true;
    }
    bool S16(short& v) {
        WORD w = 0;
        if (!U16(w))
            return false;
        v = static_cast<short>(w);
        return true;
    }
    bool U8(BYTE& v) {
        if (m_pos >= m_d.size())
            return false;
        v = m_d[m_pos++];
        return true;
    }
    // Reads UTF-16 units up to a zero terminator; the data running out before that terminator
    // fails the read.
    bool String(std::u16string& s) {
        s.clear();
        for (;;) {
            WORD c = 0;
            if (!U16(c))
                return false;
            if (c == 0)
                return true;
            s.push_back(static_cast<char16_t>(c));
        }
    }
    // sz_Or_Ord: 0 for none (an empty text, where the field is a text), 0xFFFF and an
    // ordinal, or a string.
    bool SzOrOrd(ResId& id, bool text = false) {
        // The first word is only peeked. A string starts at that same position, so String reads
        // this unit again as its first character.
        if (m_pos + 2 > m_d.size())
            return false;
        const WORD first = ReadU16(&m_d[m_pos]);
        if (first == 0) {
            m_pos += 2;
            // With text set, an empty field is an empty name rather than ordinal 0.
            id = text ? ResId{false, 0, {}} : ResId::Ordinal(0);
            return true;
        }
        if (first == 0xFFFF) {
            m_pos += 2;
            WORD ord = 0;
            if (!U16(ord))
                return false;
            id = ResId::Ordinal(ord);
            return true;
        }
        id.isOrdinal = false;
        id.ordinal = 0;
        return String(id.name);
    }
    bool Bytes(std::vector<BYTE>& out, std::size_t n) {
        // Written as n against the remainder so that m_pos + n cannot overflow; m_pos stays within
        // the span while reads succeed.
        if (n > m_d.size() - m_pos)
            return false;
        out.assign(m_d.begin() + static_cast<std::ptrdiff_t>(m_pos),
                   m_d.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return true;
    }
    bool AlignTo4() {
        // Alignment is counted from the span's start: 26 becomes 28, and 28 stays 28. A cursor
        // pushed past the end fails.
        m_pos = (m_pos + 3) & ~std::size_t{3};
        return m_pos <= m_d.size();
    }

private:
    std::span<const BYTE> m_d;
    std::size_t m_pos = 0;
};

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> data) {
    Reader r(data);
    DialogTemplate t;
    WORD version = 0, signature = 0, count = 0;
    if (!r.U16(version) || !r.U16(signature) || version != 1 || signature != 0xFFFF)
        return std::nullopt;
    if (!r.U32(t.helpId) || !r.U32(t.exStyle) || !r.U32(t.style) || !r.U16(count) || !r.S16(t.x) ||
        !r.S16(t.y) || !r.S16(t.cx) || !r.S16(t.cy) || !r.SzOrOrd(t.menu) ||
        !r.SzOrOrd(t.windowClass) || !r.String(t.title))
        return std::nullopt;
    // The font block is present when either DS_SETFONT or DS_FIXEDSYS is set in the style.
    if (t.style & (DS_SETFONT | DS_FIXEDSYS)) {
        t.hasFont = true;
        if (!r.U16(t.pointSize) || !r.U16(t.weight) || !r.U8(t.italic) || !r.U8(t.charset) ||
            !r.String(t.typeface))
            return std::nullopt;
    }
    // Each item starts on a 4-byte boundary and ends with extraCount bytes of creation data, which
    // are copied as they are.
    for (WORD i = 0; i < count; ++i) {
        DialogItem item;
        DWORD id = 0;
        WORD extraCount = 0;
        if (!r.AlignTo4() || !r.U32(item.helpId) || !r.U32(item.exStyle) || !r.U32(item.style) ||
            !r.S16(item.x) || !r.S16(item.y) || !r.S16(item.cx) || !r.S16(item.cy) || !r.U32(id) ||
            !r.SzOrOrd(item.windowClass) || !r.SzOrOrd(item.title, true) || !r.U16(extraCount) ||
            !r.Bytes(item.extra, extraCount))
            return std::nullopt;
        // The id is read as 32 bits and kept as signed.
        item.id = static_cast<std::int32_t>(id);
        t.items.push_back(std::move(item));
    }
    return t;
}

std::optional<ControlClass> PredefinedClass(const DialogItem& item) {
    static constexpr std::pair<const char16_t*, ControlClass> kNames[] = {
        {u"Button", ControlClass::Button},       {u"Edit", ControlClass::Edit},
        {u"Static", ControlClass::Static},       {u"ListBox", ControlClass::ListBox},
        {u"ScrollBar", ControlClass::ScrollBar}, {u"ComboBox", ControlClass::ComboBox},
    };
    for (const auto& [name, cls] : kNames) {
        // An ordinal class matches when it equals the enum's value; a named class is compared by
        // NamesEqual. Any other class gives nullopt.
        if (item.windowClass.isOrdinal ? item.windowClass.ordinal == static_cast<WORD>(cls)
                                       : NamesEqual(item.windowClass.name, name))
            return cls;
    }
    return std::nullopt;
}

std::optional<DialogTemplate> LoadDialogTemplate(WORD dialogId) {
    const Entry* e = FindEntry(EmbeddedEntries(), ResId::Ordinal(5), ResId::Ordinal(dialogId));
    if (e == nullptr)
        return std::nullopt;
    return ParseDialogTemplate(e->data);
}

} // namespace ferrotone::res
