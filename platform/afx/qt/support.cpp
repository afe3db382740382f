// Conversions and registries the rest of the framework builds on.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/afx/qt/afximpl.h"
#include "platform/kernel/wstr.h"
#include "platform/resources/icon.h"
#include "platform/resources/resblock.h"

namespace ferrotone::afx {

namespace {

// Every widget registered and not yet destroyed; created on first use.
std::unordered_set<QWidget*>& LiveWidgets() {
    static std::unordered_set<QWidget*> set;
    return set;
}

// Binds a widget to its CWnd. SetPermanent and ErasePermanent edit it, and an entry also goes when
// its widget is destroyed.
std::unordered_map<QWidget*, CWnd*>& PermanentMap() {
    static std::unordered_map<QWidget*, CWnd*> map;
    return map;
}

// An icon handle points at one of these. The images stay QImages, which need no display
// connection, so a handle outlives the toolkit's application object without harm.
struct IconData {
    std::vector<QImage> images;
};

// Keyed by icon group ordinal. It owns each IconData and nothing shown erases entries, so every
// handle it hands out stays valid.
std::map<WORD, std::unique_ptr<IconData>>& IconCache() {
    static std::map<WORD, std::unique_ptr<IconData>> cache;
    return cache;
}

} // namespace

void RegisterLiveWidget(QWidget* widget) {
    LiveWidgets().insert(widget);
    QObject::connect(widget, &QObject::destroyed, [widget] {
        LiveWidgets().erase(widget);
        PermanentMap().erase(widget);
    });
}

bool IsLiveWidget(QWidget* widget) {
    return widget != nullptr && LiveWidgets().count(widget) != 0;
}

// A second call for the same widget replaces the earlier binding.
void SetPermanent(QWidget* widget, CWnd* wnd) {
    PermanentMap()[widget] = wnd;
}

CWnd* Permanent(QWidget* widget) {
    const auto it = PermanentMap().find(widget);
    return it == PermanentMap().end() ? nullptr : it->second;
}

void ErasePermanent(QWidget* widget) {
    PermanentMap().erase(widget);
}

QWidget* WidgetOf(HWND hWnd) {
    QWidget* w = reinterpret_cast<QWidget*>(hWnd);
    return IsLiveWidget(w) ? w : nullptr;
}

HWND HandleOf(QWidget* widget) {
    return reinterpret_cast<HWND>(widget);
}

QMenu* MenuOf(const CMenu& menu) {
    return reinterpret_cast<QMenu*>(menu.m_hMenu);
}

QString ControlObjectName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

// A null pointer gives an empty QString. The length comes from WideLength, so the text must be
// terminated.
QString ToQString(LPCWSTR text) {
    if (text == nullptr)
        return {};
    return QString::fromUtf16(text, static_cast<qsizetype>(ferrotone::WideLength(text)));
}

// Copies the UTF-16 code units one for one; size() counts units, not characters.
CString FromQString(const QString& text) {
    return CString(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size())));
}

// A null handle gives an empty QIcon. Each stored image becomes one pixmap, so Qt can choose the
// size closest to what is drawn.
QIcon IconOf(HICON hIcon) {
    QIcon icon;
    if (hIcon == nullptr)
        return icon;
    for (const QImage& image : reinterpret_cast<const IconData*>(hIcon)->images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

// A family that is empty or not installed falls back to the two-face list. A point size of 0 or
// less becomes 9. A weight of 0 or less keeps the default, and any other weight is clamped to
// 1..1000.
QFont DialogFont(const std::u16string& typeface, int pointSize, int weight, bool italic) {
    // The templates are laid out for a proportional Japanese face; IPAPGothic is one. The
    // fixed-pitch IPAGothic sets kana a full em wide, and the labels would no longer fit.
    const QString family = QString::fromStdU16String(typeface);
    QFont font;
    if (!family.isEmpty() && QFontDatabase::hasFamily(family))
        font.setFamily(family);
    else
        font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSize(pointSize > 0 ? pointSize : 9);
    if (weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setItalic(italic);
    return font;
}

// cx is the average width of the 52 letters, rounded half up: a width of 370 px gives 370/26 = 14,
// then (14+1)/2 = 7. cy is the font's full height.
BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// Multiplies in 64 bits so a*b cannot overflow, then rounds the quotient to nearest with halves
// away from zero. For example, MulDiv(7,7,4) = (49+2)/4 = 12 and MulDiv(-7,7,4) = -12. A zero
// divisor gives -1.
int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude =
        ((product < 0 ? -product : product) + half) / (c < 0 ? -static_cast<std::int64_t>(c) : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Horizontal values are in quarters of cx and vertical values in eighths of cy. With cx 7 and cy
// 16, the template rect (10,20,50,14) maps to x 18, y 40, width 88 and height 28.
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
                 MulDiv(cy, units.cy, 8));
}

QString EscapeWindowTitle(const QString& title) {
    // Qt hides "[*]" (its modified-document placeholder); doubling it shows it as written.
    QString escaped = title;
    escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return escaped;
}

// A lone '&' at the end is dropped. "&Save && Quit" gives "Save & Quit".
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

// Only ordinal names load, and only when hInstance is null. The first load is cached and later
// calls return the same handle.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    using namespace ferrotone::afx;
    if (hInstance != nullptr || lpIconName == nullptr)
        return nullptr;
    const ferrotone::res::ResId name = ferrotone::res::ResId::FromPointer(lpIconName);
    if (!name.isOrdinal)
        return nullptr;
    auto& cache = IconCache();
    if (const auto it = cache.find(name.ordinal); it != cache.end())
        return reinterpret_cast<HICON>(it->second.get());
    auto data = std::make_unique<IconData>();
    // The source pixels are packed row-major, width*height; they are copied row by row through
    // scanLine.
    for (const auto& image : ferrotone::res::LoadIconGroupImages(name.ordinal)) {
        QImage q(image.width, image.height, QImage::Format_ARGB32);
        for (int row = 0; row < image.height; ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(q.scanLine(row));
            for (int col = 0; col < image.width; ++col)
                line[col] = image.argb[static_cast<std::size_t>(row * image.width + col)];
        }
        data->images.push_back(std::move(q));
    }
    // An empty group is not cached, so a later call tries the load again.
    if (data->images.empty())
        return nullptr;
    auto* handle = data.get();
    cache.emplace(name.ordinal, std::move(data));
    return reinterpret_cast<HICON>(handle);
}
