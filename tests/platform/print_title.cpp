// Prints the line the main window's title shows, for tests that run the program from odd places.
#include <cstdio>

#include "platform/afx/core/afxmsg.h"
#include "platform/kernel/wstr.h"
#include "version/version.h"

int main() {
    CVersion version;
    version.Load(CString());
    CString title;
    title.Format(u"%s Ver.%s", AfxGetAppName(), version.GetFileVersion().c_str());
    std::printf("%s\n", ferrotone::WideToUtf8(title).c_str());
    return 0;
}
