// Icons: the executable's icon groups loaded once as handles, and the Qt icon behind a handle.
#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/afx/qt/afxqt.h"
#include "platform/resources/icon.h"
#include "platform/resources/resblock.h"

namespace ferrotone::afx {

namespace {

// An icon handle points at one of these. The images stay QImages, which need no display
// connection, so a handle outlives the toolkit's application object without harm.
struct IconData {
    std::vector<QImage> images;
};

std::map<WORD, std::unique_ptr<IconData>>& IconCache() {
    static std::map<WORD, std::unique_ptr<IconData>> cache;
    return cache;
}

} // namespace

QIcon IconOf(HICON hIcon) {
    QIcon icon;
    if (hIcon == nullptr)
        return icon;
    for (const QImage& image : reinterpret_cast<const IconData*>(hIcon)->images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace ferrotone::afx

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
    for (const auto& image : ferrotone::res::LoadIconGroupImages(name.ordinal)) {
        QImage q(image.width, image.height, QImage::Format_ARGB32);
        for (int row = 0; row < image.height; ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(q.scanLine(row));
            for (int col = 0; col < image.width; ++col)
                line[col] = image.argb[static_cast<std::size_t>(row * image.width + col)];
        }
        data->images.push_back(std::move(q));
    }
    if (data->images.empty())
        return nullptr;
    auto* handle = data.get();
    cache.emplace(name.ordinal, std::move(data));
    return reinterpret_cast<HICON>(handle);
}
