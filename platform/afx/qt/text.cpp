// Text between the framework's wide strings and Qt's, and Windows' text markup in Qt's terms.
#include "platform/afx/qt/afximpl.h"
#include "platform/kernel/wstr.h"

namespace ferrotone::afx {

QString ToQString(LPCWSTR text) {
    if (text == nullptr)
        return {};
    return QString::fromUtf16(text, static_cast<qsizetype>(ferrotone::WideLength(text)));
}

CString FromQString(const QString& text) {
    return CString(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size())));
}

QString EscapeWindowTitle(const QString& title) {
    // Qt hides "[*]" (its modified-document placeholder); doubling it shows it as written.
    QString escaped = title;
    escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return escaped;
}

QString StripMnemonics(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&')
            out += text[i];
        else if (++i < text.size())
            out += text[i]; // "&&" gives '&', "&x" gives 'x'
    }
    return out;
}

} // namespace ferrotone::afx
