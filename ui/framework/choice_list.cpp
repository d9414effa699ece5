/*
 * Runs a callback before the list opens, and swaps in the shorter text at paint time only, so that
 * currentText() still returns the whole one.
 */
#include "ui/framework/choice_list.h"

#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

ChoiceList::ChoiceList(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] { UpdateToolTip(); });
}

void ChoiceList::showPopup() {
    if (aboutToOpen) {
        aboutToOpen();
        // The handler may reword the current item without changing its index, and then
        // currentIndexChanged does not refresh the tooltip.
        UpdateToolTip();
    }
    QComboBox::showPopup();
}

void ChoiceList::UpdateToolTip() {
    setToolTip(currentText());
}

int ChoiceList::TextWidth() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect textArea =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The edit field less one frame width on either side: 100 px with a frame of 2 leaves 96.
    return textArea.width() - style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth) * 2;
}

QString ChoiceList::ShownText() const {
    const QString shortText = currentData(kShortTextRole).toString();
    if (!shortText.isEmpty() && fontMetrics().horizontalAdvance(currentText()) > TextWidth()) {
        return shortText;
    }
    return currentText();
}

void ChoiceList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = ShownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
