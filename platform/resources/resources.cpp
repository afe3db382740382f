/*
 * Implements the Windows resource calls over the embedded entries. Find turns the type and name
 * pointers into ResIds and looks them up. The HRSRC it returns is the Entry's address, which
 * LoadResource and SizeofResource turn back into its data span. LoadStringW finds the block
 * holding a string id, then walks to that string inside the block.
 */
#include "platform/resources/resources.h"

#include <algorithm>

#include "platform/kernel/module.h"
#include "platform/resources/resblock.h"

namespace {

using ferrotone::res::EmbeddedEntries;
using ferrotone::res::Entry;
using ferrotone::res::ResId;

const Entry* ToEntry(HRSRC h) {
    return reinterpret_cast<const Entry*>(h);
}

HRSRC Find(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, std::optional<WORD> language) {
    // Only a null module is accepted; any other handle, or a null type or name, fails with
    // ERROR_INVALID_HANDLE.
    if (hModule != nullptr || lpType == nullptr || lpName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const Entry* e = ferrotone::res::FindEntry(EmbeddedEntries(), ResId::FromPointer(lpType),
                                               ResId::FromPointer(lpName), language);
    if (e == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The entries live as long as the process; the handle is the entry itself.
    return reinterpret_cast<HRSRC>(const_cast<Entry*>(e));
}

} // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return Find(hModule, lpType, lpName, std::nullopt);
}

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    return Find(hModule, lpType, lpName, wLanguage);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr)
        return nullptr;
    // The returned handle is the data's own address, which LockResource hands back unchanged;
    // there is nothing to free.
    return const_cast<BYTE*>(ToEntry(hResInfo)->data.data());
}

LPVOID LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    return hResInfo ? static_cast<DWORD>(ToEntry(hResInfo)->data.size()) : 0;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (lpBuffer == nullptr || cchBufferMax < 0)
        return 0;
    // Strings are stored sixteen to a block; block n holds ids (n - 1) * 16 to n * 16 - 1, each
    // as a length followed by that many characters.
    HRSRC h = FindResourceW(reinterpret_cast<HMODULE>(hInstance), MAKEINTRESOURCEW((uID >> 4) + 1),
                            RT_STRING);
    if (h == nullptr) {
        if (cchBufferMax > 0)
            lpBuffer[0] = 0;
        return 0;
    }
    const auto data = ToEntry(h)->data;
    std::size_t pos = 0;
    const BYTE* text = nullptr;
    std::size_t length = 0;
    // Walks strings 0 through uID & 15 of the block and stops on the wanted one; e.g. uID 35 is
    // string 3 of block 3, so four strings are read. A truncated block yields no string.
    for (UINT i = 0; i <= (uID & 15); ++i) {
        if (pos + 2 > data.size()) {
            text = nullptr;
            length = 0;
            break;
        }
        length = ferrotone::res::ReadU16(&data[pos]);
        pos += 2;
        // The length is compared in characters against the bytes left, so the subtraction and
        // length * 2 cannot overflow.
        if (length > (data.size() - pos) / 2) {
            text = nullptr;
            length = 0;
            break;
        }
        text = &data[pos];
        pos += length * 2;
    }
    if (cchBufferMax == 0) {
        // The block is 2-aligned inside the embedded section, so the characters can be read in
        // place.
        *reinterpret_cast<const WCHAR**>(lpBuffer) = reinterpret_cast<const WCHAR*>(text);
        return static_cast<int>(length);
    }
    // Leaves room for the NUL: a buffer of 5 takes at most 4 characters.
    const std::size_t n = std::min(length, static_cast<std::size_t>(cchBufferMax - 1));
    for (std::size_t i = 0; i < n; ++i)
        lpBuffer[i] = static_cast<WCHAR>(ferrotone::res::ReadU16(text + 2 * i));
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}
