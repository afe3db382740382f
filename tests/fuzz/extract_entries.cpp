// Writes the data of every entry of the given types found in compiled resource blocks, one file per
// entry, so that the dialog-template and icon fuzz targets start from the program's own resources.
// Usage: extract_entries OUT_DIR TYPE[,TYPE...] RES_FILE...
// Fails when no entry of those types is found: an empty seed corpus would fuzz from nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resources/resblock.h"

namespace {

std::vector<WORD> ParseTypes(const std::string& list) {
    std::vector<WORD> types;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        types.push_back(static_cast<WORD>(std::stoul(list.substr(pos, comma - pos))));
        pos = comma + 1;
    }
    return types;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT_DIR TYPE[,TYPE...] RES_FILE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    const std::vector<WORD> types = ParseTypes(argv[2]);
    std::filesystem::create_directories(out);
    int written = 0;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<BYTE> block{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        const auto entries = ferrotone::res::ParseBlock(block);
        const std::string stem = std::filesystem::path(argv[i]).stem().string();
        for (std::size_t n = 0; n < entries.size(); ++n) {
            const auto& e = entries[n];
            bool wanted = false;
            for (WORD t : types)
                wanted =
                    wanted || ferrotone::res::IdsEqual(e.type, ferrotone::res::ResId::Ordinal(t));
            if (!wanted)
                continue;
            // Named by block and position, which stays unique whatever the entry's names are.
            const auto file = out / (stem + "-" + std::to_string(n) + ".bin");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(e.data.data()),
                       static_cast<std::streamsize>(e.data.size()));
            ++written;
        }
    }
    std::printf("%d entries written to %s\n", written, out.c_str());
    return written > 0 ? 0 : 1;
}
