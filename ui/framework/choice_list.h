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
    // The text the closed box shows: the current item's, or its short text when the whole one
    // does not fit.
    QString ShownText() const;
    // The width the closed box has for its text.
    int TextWidth() const;
    void showPopup() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void UpdateToolTip();

    std::function<void()> aboutToOpen;
};
