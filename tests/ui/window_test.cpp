// The main window driven as a user drives it: keys and clicks on the real widgets.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <memory>

#include "tests/ui/uitest.h"
#include "ui/aboutdlg.h"

using namespace uitest;
using afxtest::Key;
using afxtest::Q;
using afxtest::RunModal;

namespace {

// Shown when the size text is not an integer; BufferSizeTexts uses it to tell a refused text from
// a later set-up failure.
const QString kIntegerPrompt = Q(u"整数を入力してください。");

QString AppName() {
    return ferrotone::afx::ToQString(AfxGetAppName());
}

// Checks the initial state: the default entry selected in each list, a size of 2000, every control
// enabled including Stop, focus on the input list, and a title built from the application name.
TEST_F(WindowTest, StateRightAfterStartUp) {
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        QComboBox* in = InputList(w);
        QComboBox* out = OutputList(w);
        ASSERT_EQ(in->count(), 3);
        EXPECT_EQ(in->itemText(1), Q(u"マイク A"));
        EXPECT_EQ(in->currentIndex(), 0);
        EXPECT_EQ(in->currentText(), Q(u"既定の録音デバイス"));
        ASSERT_EQ(out->count(), 2);
        EXPECT_EQ(out->currentText(), Q(u"既定の再生デバイス"));
        EXPECT_EQ(SizeField(w)->text(), "2000");
        EXPECT_EQ(Enabled(w), kInitial);
        EXPECT_EQ(QApplication::focusWidget(), in);
        EXPECT_EQ(w->windowTitle(), AppName() + " Ver.1.00");
    });
}

// With nothing running, Stop only disables itself, and no playback device is created.
TEST_F(WindowTest, StopPressedFirstOnlyDisablesStop) {
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        Click(StopButton(w));
        EXPECT_EQ(Enabled(w), kIdle);
        EXPECT_EQ(backend.CallCount(VirtualCall::CreatePlaybackDevice), 0u);
    });
}

TEST_F(WindowTest, StartAndStopToggleTheControls) {
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        // The second input device and the named output device.
        InputList(w)->setFocus();
        // With the list focused, Down moves the selection from the default entry to the next row.
        Key(Qt::Key_Down);
        OutputList(w)->setFocus();
        Key(Qt::Key_Down);
        Click(StartButton(w));
        EXPECT_TRUE(dlg.Active());
        EXPECT_EQ(Enabled(w), kRelaying);
        const auto opens = backend.DeviceOpens();
        // The playback device is opened before the capture device, and each is opened at the
        // backend index 1 chosen with Down.
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_EQ(opens[0].capture, false);
        EXPECT_EQ(opens[0].deviceIndex, 1u);
        EXPECT_EQ(opens[1].capture, true);
        EXPECT_EQ(opens[1].deviceIndex, 1u);
        // With the default size of 2000, the capture ring holds 16 × 2000 = 32000 bytes.
        EXPECT_EQ(backend.LastRing(true)->Size(), 16u * 2000u);

        Click(StopButton(w));
        EXPECT_FALSE(dlg.Active());
        // After Stop no events remain, and every backend object is released.
        EXPECT_EQ(dlg.EventCount(), 0);
        EXPECT_EQ(Enabled(w), kIdle);
        EXPECT_EQ(backend.LiveObjects(), 0u);

        // And again, with a new size.
        afxtest::BoxRecorder boxes;
        TypeInto(SizeField(w), "441");
        Click(StartButton(w));
        // The block is 4 bytes per unit of size, so 441 gives 1764 bytes.
        EXPECT_EQ(dlg.BlockBytes(), 441u * 4u);
        EXPECT_EQ(Enabled(w), kRelaying);
        EXPECT_TRUE(boxes.boxes.empty());
        Click(StopButton(w));
    });
}

struct SizeCase {
    const char16_t* typed;
    int value;           // what the exchange reads; 0 with prompt for a refused text
    const char16_t* box; // the message shown, if any
};

TEST_F(WindowTest, BufferSizeTexts) {
    // 63 blanks and a 5 make 64 characters, which is refused, while 62 blanks and a 5 make 63,
    // which is accepted; these two cases pin the length boundary.
    const QString blanks63(63, ' ');
    const QString blanks62(62, ' ');
    const std::u16string refused62 = (blanks63 + "5").toStdU16String();
    const std::u16string accepted = (blanks62 + "5").toStdU16String();
    const SizeCase cases[] = {
        {u" 512abc", 512, nullptr},
        {u"+8", 8, nullptr},
        {u"  64", 64, nullptr},
        {accepted.c_str(), 5, nullptr},
        // Zero passes the exchange; the ring creation then refuses an empty ring.
        {u"-0", 0, u"DirectSoundセカンダリバッファの作成に失敗しました。"},
        {u"-5", -5, u"DirectSoundセカンダリバッファの作成に失敗しました。"},
        {u"abc", -1, u"整数を入力してください。"},
        {u"", -1, u"整数を入力してください。"},
        {u"   ", -1, u"整数を入力してください。"},
        {u"+", -1, u"整数を入力してください。"},
        {u"-", -1, u"整数を入力してください。"},
        {u"５１２", -1, u"整数を入力してください。"},
        {refused62.c_str(), -1, u"整数を入力してください。"},
    };
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        for (const SizeCase& c : cases) {
            SCOPED_TRACE(QString::fromUtf16(c.typed).toStdString());
            afxtest::BoxRecorder boxes;
            // Kept so that a refused text can be shown to leave the stored size unchanged.
            const int before = dlg.BufferSize();
            TypeInto(SizeField(w), QString::fromUtf16(c.typed));
            Click(StartButton(w));
            // Start never rewrites the text, whether it accepts the text or not.
            EXPECT_EQ(SizeField(w)->text(), QString::fromUtf16(c.typed));
            if (c.box == nullptr) {
                EXPECT_TRUE(boxes.boxes.empty());
                EXPECT_TRUE(dlg.Active());
                EXPECT_EQ(dlg.BufferSize(), c.value);
                // For example, " 512abc" is read as 512, which gives a 2048-byte block.
                EXPECT_EQ(dlg.BlockBytes(), static_cast<DWORD>(c.value) * 4u);
                Click(StopButton(w));
                continue;
            }
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, Q(c.box));
            EXPECT_EQ(boxes.boxes[0].caption, AppName());
            EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_FALSE(dlg.Active());
            EXPECT_EQ(Enabled(w), kIdle);
            // A refused text keeps the old size and returns focus to the field with all of its
            // text selected. A text that fails later, at ring creation, has already stored its
            // value, for example -5.
            if (Q(c.box) == kIntegerPrompt) {
                EXPECT_EQ(dlg.BufferSize(), before);
                EXPECT_EQ(QApplication::focusWidget(), SizeField(w));
                EXPECT_EQ(SizeField(w)->selectedText(), SizeField(w)->text());
            } else {
                EXPECT_EQ(dlg.BufferSize(), c.value);
            }
        }
    });
}

// The first Enter, on "x", shows the prompt and keeps the dialog modal; the second, on "256", ends
// it with IDOK and stores the size.
TEST_F(WindowTest, EnterInTheSizeField) {
    {
        afxtest::BoxRecorder boxes;
        ProbeDlg dlg;
        const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
            TypeInto(SizeField(w), "x");
            Key(Qt::Key_Return);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, kIntegerPrompt);
            EXPECT_TRUE(dlg.ContinueModal());
            TypeInto(SizeField(w), "256");
            Key(Qt::Key_Return);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dlg.BufferSize(), 256);
    }
}

TEST_F(WindowTest, EscapeWhileRelayingStopsTheRelayThenClearsTheLists) {
    ProbeDlg dlg;
    std::vector<std::string> order;
    // Records when capture stops and when the capture device is released, to compare with when the
    // lists are cleared.
    backend.SetObserver([&](const ferrotone::audio::VirtualCallRecord& r) {
        if (r.call == VirtualCall::StopCapture)
            order.push_back("stop capture");
        if (r.call == VirtualCall::ReleaseCaptureDevice)
            order.push_back("release capture device");
    });
    const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
        for (QComboBox* list : {InputList(w), OutputList(w)}) {
            const std::string name = list == InputList(w) ? "clear input" : "clear output";
            QObject::connect(list->model(), &QAbstractItemModel::rowsAboutToBeRemoved,
                             [&order, name] {
                                 // A list can announce several removals, so a repeat of the same
                                 // name is skipped and each list appears once.
                                 if (order.empty() || order.back() != name)
                                     order.push_back(name);
                             });
        }
        Click(StartButton(w));
        ASSERT_TRUE(dlg.Active());
        // Escape ends the dialog with IDCANCEL; the expected order shows that capture stops and
        // its device is released before either list is cleared.
        Key(Qt::Key_Escape);
    });
    backend.SetObserver(nullptr);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(dlg.Active());
    EXPECT_FALSE(dlg.RelayRunning());
    EXPECT_EQ(order, (std::vector<std::string>{"stop capture", "release capture device",
                                               "clear input", "clear output"}));
}

// The real message box, over the window, for each of the four set-up failures.
TEST_F(WindowTest, SetUpFailuresShowTheirMessageOverTheWindow) {
    const std::pair<VirtualCall, const char16_t*> cases[] = {
        {VirtualCall::CreatePlaybackDevice, u"DirectSoundオブジェクトの作成に失敗しました。"},
        {VirtualCall::CreateSoundBuffer, u"DirectSoundセカンダリバッファの作成に失敗しました。"},
        {VirtualCall::CreateCaptureDevice,
         u"DirectSoundキャプチャオブジェクトの作成に失敗しました。"},
        {VirtualCall::CreateCaptureBuffer, u"DirectSoundキャプチャバッファの作成に失敗しました。"},
    };
    // Real Qt message boxes are used here instead of the recorder; the previous presenter is put
    // back after the dialog ends.
    const auto previousPresenter =
        ferrotone::SetMessageBoxPresenter(ferrotone::afx::QtMessageBoxPresenter);
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        for (const auto& c : cases) {
            const char16_t* const text = c.second;
            SCOPED_TRACE(static_cast<int>(c.first));
            // Each case makes a different backend call fail during Start.
            backend.FailCall(c.first);
            bool seen = false;
            // Posted before the click so that it runs inside the modal loop of the box that the
            // click opens. QTRY_VERIFY waits for the box to become active, and Return closes it so
            // that Click can return.
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(QTest::qWaitForWindowExposed(box));
                EXPECT_EQ(box->text(), Q(text));
                EXPECT_EQ(box->windowTitle(), AppName());
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                // The box must belong to the main window itself, not just to any top-level widget.
                EXPECT_EQ(box->parentWidget() ? box->parentWidget()->window() : nullptr, w);
                seen = true;
                QTest::keyClick(box, Qt::Key_Return);
            });
            Click(StartButton(w));
            EXPECT_TRUE(seen);
            EXPECT_EQ(Enabled(w), kIdle);
            // After each failure nothing created for the attempt remains: no events and no backend
            // objects.
            EXPECT_EQ(dlg.EventCount(), 0);
            EXPECT_EQ(backend.LiveObjects(), 0u);
        }
    });
    ferrotone::SetMessageBoxPresenter(previousPresenter);
}

TEST_F(WindowTest, AnEmptyInputListMakesStartDoNothing) {
    // With no capture devices the list has no selection (-1), so Start returns without creating
    // anything or showing a box.
    backend.SetCaptureDevices({});
    afxtest::BoxRecorder boxes;
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        EXPECT_EQ(InputList(w)->count(), 0);
        EXPECT_EQ(dlg.Input().GetCurSel(), -1);
        Click(StartButton(w));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(Enabled(w), kIdle);
        EXPECT_EQ(backend.CallCount(VirtualCall::CreatePlaybackDevice), 0u);
    });
}

// Runs body on the first dialog other than `outer` that runs, checking every few milliseconds for
// as long as the returned watcher lives; the body must end that dialog.
std::unique_ptr<QTimer> WhenAnotherDialogRuns(CDialog& outer, std::function<void(CDialog*)> body) {
    // The returned pointer owns the timer, and destroying it stops the checks; the lambda keeps
    // `outer` by reference, so that dialog must outlive the timer.
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, [t, &outer, body] {
        CDialog* running = ferrotone::afx::RunningDialog();
        if (running != nullptr && running != &outer) {
            // The timer stops before the body runs, so a body that waits in its own event loop is
            // not entered a second time.
            t->stop();
            body(running);
        }
    });
    t->start(5);
    return timer;
}

// Opens the About box through a system command and reads it; closes it with the key given.
struct AboutSeen {
    bool opened = false;
    QString title, version, copyright;
    bool okHasFocus = false;
};

AboutSeen SendSysCommandAndReadAbout(CFerrotoneDlg& dlg, UINT id) {
    AboutSeen seen;
    // SendMessageW runs the About box's modal loop before it returns, and the watcher's timer
    // fires inside that loop; the watcher lives until this function returns.
    const auto watcher = WhenAnotherDialogRuns(dlg, [&](CDialog* about) {
        QWidget* a = ferrotone::afx::WidgetOf(*about);
        seen.opened = true;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(a));
        seen.title = a->windowTitle();
        seen.version = afxtest::Control<QLabel>(a, IDC_VERSION_TEXT)->text();
        seen.copyright = afxtest::Control<QLabel>(a, IDC_COPYRIGHT_TEXT)->text();
        QWidget* ok = afxtest::Control<QWidget>(a, IDOK);
        // Polls until the OK button has focus or QTest's default timeout ends.
        seen.okHasFocus = QTest::qWaitFor([ok] { return QApplication::focusWidget() == ok; });
        if (seen.okHasFocus)
            Key(Qt::Key_Return); // the default button closes it
        // If Return did not close the box, for example because OK never got focus, it is ended
        // here so that SendMessageW returns.
        if (about->ContinueModal())
            about->EndDialog(IDCANCEL);
    });
    dlg.SendMessageW(WM_SYSCOMMAND, id);
    return seen;
}

TEST_F(WindowTest, AboutEntryOfTheSystemMenu) {
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget*) {
        CMenu* menu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        const int n = static_cast<int>(menu->GetMenuItemCount());
        ASSERT_GE(n, 2);
        // The last two items are a separator, whose id is 0, and the About entry.
        EXPECT_EQ(menu->GetMenuItemID(n - 2), 0u); // the separator
        EXPECT_EQ(menu->GetMenuItemID(n - 1), static_cast<UINT>(IDM_ABOUTBOX));
        CString text;
        menu->GetMenuStringW(IDM_ABOUTBOX, text, MF_BYCOMMAND);
        EXPECT_EQ(text, u"バージョン情報(&A)...");

        // Chosen from the menu itself, from the keyboard.
        bool opened = false;
        const auto watcher = WhenAnotherDialogRuns(dlg, [&](CDialog* about) {
            opened = true;
            about->EndDialog(IDOK);
        });
        QMenu* qmenu = ferrotone::afx::MenuOf(*menu);
        // Alt+Space opens the system menu, and A is the mnemonic marked by &A in the entry's text.
        Key(Qt::Key_Space, Qt::AltModifier);
        QTRY_VERIFY(qmenu->isVisible());
        QTest::keyClick(qmenu, Qt::Key_A);
        QTRY_VERIFY(opened);

        // 0x0010, 0x0013 and 0x001F each open the About box, while 0x0020 below does not;
        // afterwards the main window is still modal.
        for (UINT id : {0x0010u, 0x0013u, 0x001Fu}) {
            const AboutSeen seen = SendSysCommandAndReadAbout(dlg, id);
            EXPECT_TRUE(seen.opened) << id;
            EXPECT_EQ(seen.title, Q(u"バージョン情報"));
            EXPECT_EQ(seen.version, AppName() + " Version 1.00");
            EXPECT_EQ(seen.copyright, "Copyright (C) 2026 Ferrotone developers");
            EXPECT_TRUE(seen.okHasFocus);
        }
        EXPECT_FALSE(SendSysCommandAndReadAbout(dlg, 0x0020).opened);
        EXPECT_TRUE(dlg.ContinueModal());
    });
}

TEST_F(WindowTest, AboutBoxWhileRelayingLeavesTheRelayRunning) {
    ProbeDlg dlg;
    RunModal(dlg, [&](QWidget* w) {
        // The virtual clock advances the rings every 500 µs, so the relay's progress can be seen
        // while the About box runs.
        backend.StartClock(std::chrono::microseconds(500));
        Click(StartButton(w));
        ASSERT_TRUE(dlg.Active());
        const auto ring = backend.LastRing(false);
        const auto before = ring->TotalAdvanced();
        const AboutSeen seen = SendSysCommandAndReadAbout(dlg, IDM_ABOUTBOX);
        EXPECT_TRUE(seen.opened);
        EXPECT_TRUE(dlg.Active());
        // The output ring keeps moving after the About box has closed, which shows that the relay
        // kept running through it.
        QTRY_VERIFY(ring->TotalAdvanced() > before);
        Click(StopButton(w));
        backend.StopClock();
    });
}

} // namespace
