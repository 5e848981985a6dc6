#pragma once

// The run screen's exposure combo: an editable combo box that also tells
// when its list closes, whether the operator chose an entry or closed the
// list without a choice (Escape, a click beside it, the arrow again).

#include <QComboBox>

#include <functional>

class ExposureCombo : public QComboBox {
public:
    explicit ExposureCombo(QWidget* parent = nullptr);

    // Called once each time the list closes, after the choice that closed
    // it (if any) has been reported through activated().
    std::function<void()> onListClosed;

    // True while the list is open or its closing has still to be reported:
    // a choice made now is reported by the close.
    bool ListInvolved() const { return m_listShown || m_closePending; }

    void showPopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_list = nullptr;  // the list's pop-up window, once it exists
    bool m_listShown = false;
    bool m_closePending = false;
};
