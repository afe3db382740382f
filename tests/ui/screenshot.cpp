// Pictures of the program as a user sees it: the real application starts on the sound server, its
// main window is photographed, the About box is opened from the window's system menu with
// Alt+Space and A, photographed, and closed with Enter, and Escape ends the program. Not a test.
//
// The window shows the executable's name, so run a copy named Ferrotone, under a display and on a
// private sound server:
//
//   tests/pulse/pulse-server.sh start /tmp/shots/server
//   cp build/default/tests/ui/ui_screenshot /tmp/shots/Ferrotone
//   export PULSE_SERVER=unix:/tmp/shots/server/native
//   xvfb-run -a -s "-screen 0 800x600x24" /tmp/shots/Ferrotone /tmp/shots
//   tests/pulse/pulse-server.sh stop /tmp/shots/server
//
// Without a window manager on the display the windows have no frame; with one (openbox started
// before the program, say) the pictures show the frame and its title as a desktop draws them.
//
// It writes what the display shows into the directory given: main-window.png and about-box.png
// (each window's own area), system-menu.png and about-over-main.png (the whole display, with the
// menu and with the About box open).
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "platform/afx/qt/afxqt.h"
#include "platform/audio/audiobackend.h"
#include "platform/audio/pulse/pulsebackend.h"
#include "ui/ferrotonedlg.h"

namespace {

// Long enough for the window system to have drawn a window shown a moment ago.
constexpr int kSettleMs = 500;
constexpr int kGiveUpMs = 30000;

// What the display shows of the window; without a window manager, no frame around it.
QPixmap OnDisplay(QWidget* window) {
    const QRect r = window->frameGeometry();
    return window->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
}

QPixmap WholeDisplay(QWidget* window) {
    return window->screen()->grabWindow(0);
}

bool Save(const QPixmap& picture, const QString& path) {
    const bool written = !picture.isNull() && picture.save(path);
    std::printf("%s: %s\n", qPrintable(path), written ? "written" : "FAILED");
    return written;
}

// Steps through the session one look at a time, from a timer, since opening the About box runs
// its modal loop inside the key press that opens it.
class Photographer : public QObject {
public:
    explicit Photographer(QString dir) : m_dir(std::move(dir)) {
        connect(&m_poll, &QTimer::timeout, this, [this] { Look(); });
        m_poll.start(20);
        m_clock.start();
    }
    bool Succeeded() const { return m_step == Step::Done && m_saved == 4; }

private:
    enum class Step {
        WaitMain,
        SettleMain,
        WaitMenu,
        SettleMenu,
        WaitAbout,
        SettleAbout,
        WaitBack,
        Done
    };

    void Look() {
        if (m_step != Step::Done && m_clock.elapsed() > kGiveUpMs) {
            std::printf("gave up at step %d\n", static_cast<int>(m_step));
            m_step = Step::Done;
            m_saved = 0;
            while (CDialog* running = ferrotone::afx::RunningDialog()) {
                running->EndDialog(IDCANCEL);
                QApplication::processEvents();
            }
            return;
        }
        CDialog* running = ferrotone::afx::RunningDialog();
        QWidget* window = running ? ferrotone::afx::WidgetOf(*running) : nullptr;
        switch (m_step) {
        case Step::WaitMain:
            if (dynamic_cast<CFerrotoneDlg*>(running) && window && window->isVisible()) {
                m_main = running;
                Next(Step::SettleMain);
            }
            break;
        case Step::SettleMain:
            if (Settled()) {
                m_saved += Save(OnDisplay(window), m_dir + "/main-window.png");
                // As a user opens it: the keyboard's way to the system menu.
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : window, Qt::Key_Space, Qt::AltModifier);
                Next(Step::WaitMenu);
            }
            break;
        case Step::WaitMenu:
            if (qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                Next(Step::SettleMenu);
            break;
        case Step::SettleMenu:
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                menu && Settled()) {
                m_saved += Save(WholeDisplay(menu), m_dir + "/system-menu.png");
                // Posted, so that the About box's modal loop does not run inside this step.
                QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_A); });
                Next(Step::WaitAbout);
            }
            break;
        case Step::WaitAbout:
            if (running && running != m_main && window && window->isVisible())
                Next(Step::SettleAbout);
            break;
        case Step::SettleAbout:
            if (Settled()) {
                m_saved += Save(OnDisplay(window), m_dir + "/about-box.png");
                m_saved += Save(WholeDisplay(window), m_dir + "/about-over-main.png");
                QTimer::singleShot(0, window, [] {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                });
                Next(Step::WaitBack);
            }
            break;
        case Step::WaitBack:
            if (running == m_main) {
                QTimer::singleShot(0, window, [] {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                });
                Next(Step::Done);
            }
            break;
        case Step::Done:
            m_poll.stop();
            break;
        }
    }

    void Next(Step step) {
        m_step = step;
        m_since.start();
    }
    bool Settled() const { return m_since.elapsed() >= kSettleMs; }

    QString m_dir;
    QTimer m_poll;
    QElapsedTimer m_clock;
    QElapsedTimer m_since;
    Step m_step = Step::WaitMain;
    CDialog* m_main = nullptr;
    int m_saved = 0;
};

} // namespace

int main(int argc, char** argv) {
    // The toolkit gets only the program's name, as the program itself passes it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    ferrotone::audio::PulseBackend backend;
    ferrotone::audio::SetAudioBackend(&backend);
    Photographer photographer(dir);
    AfxWinMain(1, argv);
    ferrotone::audio::SetAudioBackend(nullptr);
    return photographer.Succeeded() ? 0 : 1;
}
