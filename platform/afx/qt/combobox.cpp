// CComboBox on a QComboBox, with the list semantics of a Windows drop-down list.
#include <QComboBox>
#include <QSignalBlocker>

#include "platform/afx/qt/afxqt.h"

using ferrotone::afx::WidgetOf;

namespace {

// Null when the handle names no live widget or the widget is not a QComboBox, which every member
// below treats as CB_ERR or a no-op.
QComboBox* Combo(const CComboBox& c) {
    return qobject_cast<QComboBox*>(WidgetOf(c.m_hWnd));
}

bool InRange(const QComboBox* combo, int index) {
    return index >= 0 && index < combo->count();
}

} // namespace

int CComboBox::AddString(LPCWSTR lpszString) {
    QComboBox* combo = Combo(*this);
    if (combo == nullptr || lpszString == nullptr)
        return CB_ERR;
    const int previous = combo->currentIndex();
    const int index = combo->count();
    // The count taken before adding is the appended item's index, e.g. 3 for a fourth item.
    combo->addItem(ferrotone::afx::ToQString(lpszString));
    // Qt selects the first item added to an empty list; a Windows list stays without selection.
    if (previous == -1 && combo->currentIndex() != -1) {
        // Blocking signals keeps this reset from reporting a selection change the caller never
        // made.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(-1);
    }
    return index;
}

int CComboBox::GetCount() const {
    QComboBox* combo = Combo(*this);
    return combo ? combo->count() : CB_ERR;
}

void CComboBox::ResetContent() {
    if (QComboBox* combo = Combo(*this))
        combo->clear();
}

int CComboBox::SetCurSel(int nSelect) {
    QComboBox* combo = Combo(*this);
    if (combo == nullptr)
        return CB_ERR;
    if (!InRange(combo, nSelect)) {
        // Any index out of range, -1 included, clears the selection and reports CB_ERR, so
        // SetCurSel(-1) is the way to deselect.
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(nSelect);
    return nSelect;
}

int CComboBox::GetCurSel() const {
    QComboBox* combo = Combo(*this);
    return combo ? combo->currentIndex() : CB_ERR;
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    QComboBox* combo = Combo(*this);
    if (combo == nullptr || !InRange(combo, nIndex))
        return CB_ERR;
    // The value is stored under Qt::UserRole as a qulonglong, which GetItemData reads back.
    combo->setItemData(nIndex, QVariant::fromValue<qulonglong>(dwItemData), Qt::UserRole);
    return 0;
}

DWORD_PTR CComboBox::GetItemData(int nIndex) const {
    QComboBox* combo = Combo(*this);
    if (combo == nullptr || !InRange(combo, nIndex))
        return static_cast<DWORD_PTR>(CB_ERR);
    const QVariant data = combo->itemData(nIndex, Qt::UserRole);
    // An item never given data reads 0, while a bad index reads CB_ERR cast to DWORD_PTR, so the
    // two cases differ.
    return data.isValid() ? static_cast<DWORD_PTR>(data.toULongLong()) : 0;
}

int CComboBox::GetLBText(int nIndex, CString& rString) const {
    QComboBox* combo = Combo(*this);
    if (combo == nullptr || !InRange(combo, nIndex)) {
        rString.Empty();
        return CB_ERR;
    }
    rString = ferrotone::afx::FromQString(combo->itemText(nIndex));
    // The length is counted in UTF-16 code units of the converted text; on a bad index rString is
    // emptied rather than left as it was.
    return rString.GetLength();
}
