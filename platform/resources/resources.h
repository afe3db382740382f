// Resource lookup in the running executable, shaped like the Windows resource functions. The only
// module is the running executable: pass a null module (or the handle AfxGetResourceHandle gives).
#pragma once

#include "platform/wintypes.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST_W MAKEINTRESOURCEW(24)

// The first resource of that name and type, whatever its language; null when there is none.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource of that type, name and language; null when there is none.
HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Copies string uID (without NUL, cut to cchBufferMax - 1 characters) and NUL-terminates it;
// returns its length, 0 when there is no such string. With cchBufferMax 0, stores a read-only
// pointer to the string (not NUL-terminated) in *lpBuffer and returns its length.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
