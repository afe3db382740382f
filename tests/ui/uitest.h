// The main window on the virtual audio backend, with its engine state in view.
#pragma once

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <ostream>

#include "platform/audio/virtual/virtualaudio.h"
#include "platform/kernel/event.h"
#include "tests/afx/afxtest.h"
#include "ui/ferrotonedlg.h"

namespace uitest {

using ferrotone::audio::VirtualAudio;
using ferrotone::audio::VirtualCall;
using ferrotone::audio::VirtualDevice;

class ProbeDlg : public CFerrotoneDlg {
public:
    bool Active() const { return m_pCapture != nullptr; }
    DWORD BlockBytes() const { return m_dwBlockBytes; }
    int BufferSize() const { return m_nBufferSize; }
    INT_PTR EventCount() const { return m_arrEvents.GetSize(); }
    bool RelayRunning() const { return m_bRelayRunning.load(); }
    IDirectSoundBuffer8* SoundBuffer() const { return m_pSoundBuffer; }
    IDirectSoundCaptureBuffer8* CaptureBuffer() const { return m_pCaptureBuffer; }
    CComboBox& Input() { return m_cmbInput; }
    CComboBox& Output() { return m_cmbOutput; }
    // The relay's stop waits are short here, so a test that stops a relay does not sit out 100 ms.
    DWORD RelayStopPollMs() const override { return 5; }
};

inline GUID MakeGuid(std::uint8_t n) {
    GUID g{};
    g.Data1 = 0x11110000u + n;
    g.Data4[7] = n;
    return g;
}

// The virtual backend installed for the test, with two capture devices behind a default entry
// and one playback device behind its default entry.
class WindowTest : public afxtest::GuiTest {
protected:
    void SetUp() override {
        backend.SetCaptureDevices({{std::nullopt, u"既定の録音デバイス"},
                                   {MakeGuid(1), u"マイク A"},
                                   {MakeGuid(2), u"ライン入力"}});
        backend.SetPlaybackDevices(
            {{std::nullopt, u"既定の再生デバイス"}, {MakeGuid(3), u"スピーカー"}});
        previous = ferrotone::audio::SetAudioBackend(&backend);
        eventsBefore = ferrotone::OpenEventHandleCount();
    }
    void TearDown() override {
        ferrotone::audio::SetAudioBackend(previous);
        afxtest::GuiTest::TearDown();
        // Whatever a test started, the window's end released.
        EXPECT_EQ(backend.LiveObjects(), 0u);
        EXPECT_EQ(ferrotone::OpenEventHandleCount(), eventsBefore);
    }

    VirtualAudio backend;
    ferrotone::audio::IAudioBackend* previous = nullptr;
    std::size_t eventsBefore = 0;
};

inline QComboBox* InputList(QWidget* w) {
    return afxtest::Control<QComboBox>(w, IDC_INPUT_DEVICE);
}
inline QComboBox* OutputList(QWidget* w) {
    return afxtest::Control<QComboBox>(w, IDC_OUTPUT_DEVICE);
}
inline QLineEdit* SizeField(QWidget* w) {
    return afxtest::Control<QLineEdit>(w, IDC_BUFFER_SIZE);
}
inline QPushButton* StartButton(QWidget* w) {
    return afxtest::Control<QPushButton>(w, IDC_START);
}
inline QPushButton* StopButton(QWidget* w) {
    return afxtest::Control<QPushButton>(w, IDC_STOP);
}

inline void Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the field's text as a user would: select everything, then type.
inline void TypeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // QTest only knows the keys of an ASCII keyboard; an input method sends the rest as
            // key events that carry only their text.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }
}

// Which controls are enabled.
struct ControlsEnabled {
    bool input, output, sizeField, start, stop;
    bool operator==(const ControlsEnabled&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ControlsEnabled& c) {
        return os << "input " << c.input << ", output " << c.output << ", size field "
                  << c.sizeField << ", start " << c.start << ", stop " << c.stop;
    }
};
inline ControlsEnabled Enabled(QWidget* w) {
    return {.input = InputList(w)->isEnabled(),
            .output = OutputList(w)->isEnabled(),
            .sizeField = SizeField(w)->isEnabled(),
            .start = StartButton(w)->isEnabled(),
            .stop = StopButton(w)->isEnabled()};
}
// Before the first start every control is enabled, Stop included.
constexpr ControlsEnabled kInitial = {
    .input = true, .output = true, .sizeField = true, .start = true, .stop = true};
constexpr ControlsEnabled kIdle = {
    .input = true, .output = true, .sizeField = true, .start = true, .stop = false};
constexpr ControlsEnabled kRelaying = {
    .input = false, .output = false, .sizeField = false, .start = false, .stop = true};

} // namespace uitest
