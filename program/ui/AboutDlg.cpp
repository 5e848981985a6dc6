/*
 * Builds the About box: a stock computer icon sits beside the display name, version and build
 * strings read from theApp and a fixed notice, above an OK button that accepts the dialog.
 */
#include "program/ui/AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/VelloraApp.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Vellora");
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    // These three labels are kept in members so the header's accessors can return them; the icon
    // and notice labels are owned only through the dialog as their parent.
    m_name = new QLabel(QString::fromStdString(theApp.m_strDisplayName.str()), this);
    m_version = new QLabel(QString("Version %1").arg(theApp.m_strVersion.GetString()), this);
    m_build = new QLabel(QString("Build %1").arg(theApp.m_strBuild.GetString()), this);
    auto* notice = new QLabel("Control and analysis program of the QX4 cell-analysis instrument.", this);

    auto* text = new QVBoxLayout;
    for (QLabel* label : {m_name, m_version, m_build, notice}) text->addWidget(label);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}
