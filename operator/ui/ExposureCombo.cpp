#include "operator/ui/ExposureCombo.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QTimer>

ExposureCombo::ExposureCombo(QWidget* parent) : QComboBox(parent) {}

void ExposureCombo::showPopup() {
    QComboBox::showPopup();
    // The pop-up window is made on the first showing. Its hiding is watched
    // rather than hidePopup(): Escape closes the window without it.
    QWidget* list = view() ? view()->window() : nullptr;
    if (list && list != this && list != m_list) {
        if (m_list) m_list->removeEventFilter(this);
        m_list = list;
        m_list->installEventFilter(this);
    }
    m_listShown = m_list && m_list->isVisible();
}

bool ExposureCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::Hide && m_listShown) {
        m_listShown = false;
        m_closePending = true;
        // A choice is reported just after the list hides: the close is
        // reported after it, so the entry chosen is in place by then.
        QTimer::singleShot(0, this, [this] {
            m_closePending = false;
            if (onListClosed) onListClosed();
        });
    }
    return QComboBox::eventFilter(watched, event);
}
