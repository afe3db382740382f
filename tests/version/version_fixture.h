// Helpers shared by the version tests: the fixture files, and reading all twelve strings.
#pragma once

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/wstr.h"
#include "version/version.h"

namespace fixtures {

inline std::filesystem::path Path(const std::string& name) {
    return std::filesystem::path(FIXTURE_DIR) / name;
}

// A path in a directory of this process's own, removed when the process ends. Test programs of
// other builds on the same machine run at the same time, and a fixed name in the shared temporary
// directory would be theirs too.
inline std::filesystem::path TempPath(const std::string& name) {
    struct OwnDirectory {
        std::filesystem::path path;
        OwnDirectory() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "ferrotone-version-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
            path = pattern;
        }
        ~OwnDirectory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const OwnDirectory directory;
    return directory.path / name;
}

inline std::vector<unsigned char> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<unsigned char>& bytes,
                      std::size_t length) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
}

using Values = std::array<std::u16string, 12>;

// Exposes the twelve members in index order.
class VersionProbe : public CVersion {
public:
    Values All() {
        Values v;
        for (int i = 0; i < 12; ++i)
            v[static_cast<std::size_t>(i)] = *Member(i);
        return v;
    }
};

inline CString Wide(const std::filesystem::path& p) {
    return ferrotone::Utf8ToWide(p.string());
}

inline Values LoadAll(const CString& file) {
    VersionProbe probe;
    probe.Load(file);
    return probe.All();
}

inline Values AllMissing() {
    Values v;
    v.fill(u"-");
    return v;
}

} // namespace fixtures
