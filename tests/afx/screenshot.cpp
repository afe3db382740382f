// Renders the dialogs of both templates to PNG files, for looking at: afx_screenshot <dir>.
// Run it under a display (xvfb-run) or on the offscreen platform.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "platform/afx/qt/afxqt.h"
#include "res/resource.h"

namespace {

QString g_dir;

// The main template with lists filled the way the program fills them.
class CSampleDlg : public CDialog {
public:
    explicit CSampleDlg(UINT id, QString file) : CDialog(id), m_file(std::move(file)) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetIcon(LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME)), TRUE);
        if (m_nIDTemplate == IDD_MAIN_DIALOG) {
            SetWindowTextW(u"Ferrotone Ver.1.00");
            m_input.SubclassDlgItem(IDC_INPUT_DEVICE, this);
            m_output.SubclassDlgItem(IDC_OUTPUT_DEVICE, this);
            m_input.AddString(u"プライマリ サウンド キャプチャ ドライバ");
            m_output.AddString(u"プライマリ サウンド ドライバ");
            m_input.SetCurSel(0);
            m_output.SetCurSel(0);
            SetDlgItemTextW(IDC_BUFFER_SIZE, u"2000");
        } else {
            SetDlgItemTextW(IDC_VERSION_TEXT, u"Ferrotone Version 1.00");
            SetDlgItemTextW(IDC_COPYRIGHT_TEXT, u"Copyright (C) 2026 Ferrotone developers");
        }
        QTimer::singleShot(300, [this] {
            QWidget* w = ferrotone::afx::WidgetOf(*this);
            const QString path = g_dir + "/" + m_file;
            std::printf("%s: %s\n", qPrintable(path), w->grab().save(path) ? "written" : "FAILED");
            EndDialog(IDOK);
        });
        return TRUE;
    }

private:
    QString m_file;
    CComboBox m_input, m_output;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    CSampleDlg main(IDD_MAIN_DIALOG, "main-dialog.png");
    main.DoModal();
    CSampleDlg about(IDD_ABOUTBOX, "about-box.png");
    about.DoModal();
    return 0;
}
