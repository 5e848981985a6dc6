#pragma once

// An editable drop-down list that is refilled from a source of names just
// before its list opens (a channel's image type in the contrast and video
// tools, the set and region lists of the fractionation tool, the parameter
// sets of the tool windows); it signals when its list closes.

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

class RefillingCombo : public QComboBox {
    Q_OBJECT
public:
    RefillingCombo(int id, QWidget* parent = nullptr);

    void SetNameSource(std::function<std::vector<std::string>()> source) { m_source = std::move(source); }
    std::string Text() const { return currentText().toStdString(); }
    void SetText(const std::string& text) { setEditText(QString::fromStdString(text)); }
    // Empties the list and adds the source's names in their order; the text stays.
    void Refill();

    void showPopup() override;
    void hidePopup() override;

signals:
    void closedUp();

private:
    std::function<std::vector<std::string>()> m_source;
    bool m_open = false;  // the list was dropped down
};
