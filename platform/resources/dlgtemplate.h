// Extended dialog templates (DLGTEMPLATEEX and DLGITEMTEMPLATEEX), read out of a dialog resource.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resources/resblock.h"
#include "platform/wintypes.h"

namespace ferrotone::res {

// The predefined control classes, by the ordinals templates use for them.
enum class ControlClass : WORD {
    Button = 0x0080,
    Edit = 0x0081,
    Static = 0x0082,
    ListBox = 0x0083,
    ScrollBar = 0x0084,
    ComboBox = 0x0085,
};

struct DialogItem {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0; // dialog units
    int id = 0;                         // sign-extended, so IDC_STATIC reads -1
    ResId windowClass;                  // an ordinal of ControlClass, or a class name
    ResId title;                        // text, or an ordinal (an icon's resource id)
    std::vector<BYTE> extra;
};

struct DialogTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    ResId menu;        // ordinal 0 when there is none
    ResId windowClass; // ordinal 0 when the default dialog class is used
    std::u16string title;
    bool hasFont = false;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string typeface;
    std::vector<DialogItem> items;
};

// The predefined class of a control, whether the template names it by ordinal or by name (the
// names compare without regard to letter case); nullopt for any other class.
std::optional<ControlClass> PredefinedClass(const DialogItem& item);

// Parses an extended template; nullopt for a classic template or anything malformed or truncated.
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> data);

// The template of that dialog in the running executable's resources.
std::optional<DialogTemplate> LoadDialogTemplate(WORD dialogId);

} // namespace ferrotone::res
