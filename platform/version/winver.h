// The version-information functions, with the contracts of their Windows namesakes. They read the
// version resource of a Linux executable that carries our resource block, or of a Windows PE file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/wintypes.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Bytes needed for the file's version information, 0 when it has none or cannot be read (the last
// error then says why). *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);

// Reads the version information into lpData (dwLen bytes). Nonzero on success. A buffer smaller
// than GetFileVersionInfoSizeW asked for receives a shortened copy that VerQueryValueW still walks
// safely.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

// Looks up a path in a block that GetFileVersionInfoW filled: "\" for the VS_FIXEDFILEINFO,
// "\VarFileInfo\Translation", "\StringFileInfo\<lang><codepage>\<key>". Path components match
// without regard to ASCII letter case, as on Windows. Nonzero when the path exists; *lplpBuffer
// then points into the block (null for a value of length 0) and *puLen is the value length as
// stored (characters for a text value, bytes for a binary one).
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

namespace ferrotone::version {

// What GetFileVersionInfoW puts in the caller's buffer, from the raw resource bytes: the resource
// with its root length clamped to what was copied, followed by at least two zero bytes so that a
// text value read up to its NUL ends inside the buffer even if the resource forgot the NUL.
bool FillVersionBuffer(std::span<const BYTE> resource, std::span<BYTE> out);
// The buffer size GetFileVersionInfoSizeW reports for a resource of that many bytes.
DWORD VersionBufferSize(std::size_t resourceBytes);

} // namespace ferrotone::version
