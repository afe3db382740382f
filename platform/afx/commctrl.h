// The common-controls start-up of a Windows program, as <commctrl.h> declares it, so that the
// application's start-up stays as it is written for Windows.
#pragma once

#include "platform/wintypes.h"

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// TRUE for a structure of the right size, FALSE otherwise; nothing else happens.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
