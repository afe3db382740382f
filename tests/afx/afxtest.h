// Helpers for driving dialogs inside their own modal loop.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "platform/afx/qt/afxqt.h"
#include "platform/kernel/wstr.h"
#include "res/resource.h"

namespace afxtest {

// What a dialog returns when the test body left it open and the helper ended it.
constexpr int kLeftOpen = 4242;

// Runs dlg.DoModal(); once its window is shown and active, body runs inside the modal loop. A
// dialog the body leaves open is ended with kLeftOpen, and a watchdog ends a stuck one.
inline INT_PTR RunModal(CDialog& dlg, const std::function<void(QWidget* window)>& body) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
        QWidget* w = ferrotone::afx::WidgetOf(dlg);
        EXPECT_NE(w, nullptr);
        if (w != nullptr && QTest::qWaitForWindowExposed(w) && QTest::qWaitForWindowActive(w))
            body(w);
        ran = true;
        if (dlg.ContinueModal())
            dlg.EndDialog(kLeftOpen);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!dlg.ContinueModal())
            return;
        ADD_FAILURE() << "dialog still running after the watchdog's time";
        dlg.EndDialog(-2);
    });
    watchdog.start(20000);
    const INT_PTR result = dlg.DoModal();
    EXPECT_TRUE(ran) << "the body never ran";
    return result;
}

template <class T = QWidget> T* Control(QWidget* window, int id) {
    return window->findChild<T*>(ferrotone::afx::ControlObjectName(id));
}

inline QString Q(const char16_t* s) {
    return QString::fromUtf16(s);
}

// Sends a key where the keyboard would: an open menu, else the focus, else the active window.
inline void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

struct RecordedBox {
    QString text;
    QString caption;
    UINT type;
};

// Replaces the message box by a recorder for the test's lifetime.
class BoxRecorder {
public:
    BoxRecorder() {
        m_previous =
            ferrotone::SetMessageBoxPresenter([this](LPCWSTR text, LPCWSTR caption, UINT type) {
                boxes.push_back(
                    {ferrotone::afx::ToQString(text), ferrotone::afx::ToQString(caption), type});
                return IDOK;
            });
    }
    ~BoxRecorder() { ferrotone::SetMessageBoxPresenter(std::move(m_previous)); }
    std::vector<RecordedBox> boxes;

private:
    ferrotone::MessageBoxPresenter m_previous;
};

// Every test must leave no window behind.
class GuiTest : public testing::Test {
protected:
    void TearDown() override {
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            ADD_FAILURE() << "window left behind: " << w->metaObject()->className() << " "
                          << w->objectName().toStdString();
    }
};

} // namespace afxtest
