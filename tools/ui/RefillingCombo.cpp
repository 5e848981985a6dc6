#include "tools/ui/RefillingCombo.h"

#include <QSignalBlocker>

#include "support/ui/DialogControls.h"

RefillingCombo::RefillingCombo(int id, QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    Tovanix::SetDlgCtrlID(this, id);
}

void RefillingCombo::Refill() {
    const QString text = currentText();
    // The text stays as it was, so refilling is no change to report.
    const QSignalBlocker blocker(this);
    clear();
    if (m_source) {
        for (const std::string& name : m_source()) addItem(QString::fromStdString(name));
    }
    // No entry is chosen by the refill itself.
    setCurrentIndex(-1);
    setEditText(text);
}

void RefillingCombo::showPopup() {
    Refill();
    m_open = true;
    QComboBox::showPopup();
}

void RefillingCombo::hidePopup() {
    QComboBox::hidePopup();
    // Qt also calls this when the list itself is hidden: no close-up then.
    if (!m_open) return;
    m_open = false;
    emit closedUp();
}
