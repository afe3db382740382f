// Message maps: the tables through which a class names the handlers of its messages and commands,
// and CCmdTarget, which walks them from a class to its bases. Shaped like MFC's; they know no
// toolkit, so every implementation of the window framework routes its messages through them.
#pragma once

#include "platform/afx/winuser.h"
#include "platform/wintypes.h"

#define afx_msg

// The notification code of a plain command (a menu item, an accelerator, a button's click).
constexpr WORD CN_COMMAND = 0;

class CCmdTarget;

namespace ferrotone::afx {
// One handler call: the entry's thunk casts the target back to the class that declared the entry
// and calls the member with the message's arguments unpacked for its signature.
using MsgThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
} // namespace ferrotone::afx

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    ferrotone::afx::MsgThunk pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

namespace ferrotone::afx {

// The handler signatures each macro accepts. A handler of another shape does not compile, which is
// the point: the table cannot call a member with arguments it does not take.
template <class C> constexpr bool IsVoidHandler(void (C::*)()) {
    return true;
}
template <class C> constexpr bool IsSysCommandHandler(void (C::*)(UINT, LPARAM)) {
    return true;
}
template <class C> constexpr bool IsQueryDragIconHandler(HCURSOR (C::*)()) {
    return true;
}

template <class T, auto F> LRESULT VoidThunk(CCmdTarget* target, WPARAM, LPARAM) {
    static_assert(IsVoidHandler(F));
    (static_cast<T*>(target)->*F)();
    return 0;
}
template <class T, auto F> LRESULT SysCommandThunk(CCmdTarget* target, WPARAM w, LPARAM l) {
    static_assert(IsSysCommandHandler(F));
    (static_cast<T*>(target)->*F)(static_cast<UINT>(w), l);
    return 0;
}
template <class T, auto F> LRESULT QueryDragIconThunk(CCmdTarget* target, WPARAM, LPARAM) {
    static_assert(IsQueryDragIconHandler(F));
    return reinterpret_cast<LRESULT>((static_cast<T*>(target)->*F)());
}

} // namespace ferrotone::afx

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};  \
    return &messageMap;                                                                            \
    }

#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, 0, &ferrotone::afx::SysCommandThunk<ThisClass, &ThisClass::OnSysCommand>},
#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, 0, 0, 0, &ferrotone::afx::VoidThunk<ThisClass, &ThisClass::OnPaint>},
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0, 0, 0,                                                                    \
     &ferrotone::afx::QueryDragIconThunk<ThisClass, &ThisClass::OnQueryDragIcon>},
#define ON_WM_DESTROY()                                                                            \
    {WM_DESTROY, 0, 0, 0, &ferrotone::afx::VoidThunk<ThisClass, &ThisClass::OnDestroy>},
#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id),                         \
     &ferrotone::afx::VoidThunk<ThisClass, memberFxn>},
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id),                         \
     &ferrotone::afx::VoidThunk<ThisClass, memberFxn>},

// Anything that can take commands through a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the WM_COMMAND handler for (nID, nCode) found in this class's table or a base class's;
    // FALSE when none takes it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for the message (and, for commands, the code and id) along the chain of
    // tables from this class to the root.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
};