// The dialog font and the dialog units measured in it, as Windows lays out a dialog template.
#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>
#include <cstdint>

#include "platform/afx/qt/afxqt.h"

namespace ferrotone::afx {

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

BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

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

QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
                 MulDiv(cy, units.cy, 8));
}

} // namespace ferrotone::afx
