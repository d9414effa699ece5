#pragma once

#include <QComboBox>
#include <functional>

// A drop-down list as the dialogs use it. It tells when its list is about to open, so a window
// can bring the items up to date, and where an item's text is wider than the closed box it shows
// the item's short text there instead of a cut one (the whole text stays in the open list and in
// the tooltip).
class ChoiceList : public QComboBox {
  public:
    // Item role of the text for the closed box.
    static constexpr int kShortTextRole = Qt::UserRole + 1;

    explicit ChoiceList(QWidget* parent);

    void SetAboutToOpen(std::function<void()> handler) { aboutToOpen = std::move(handler); }
    void showPopup() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void UpdateToolTip();

    std::function<void()> aboutToOpen;
};
