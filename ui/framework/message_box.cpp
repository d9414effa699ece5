#include "ui/framework/message_box.h"

#include <QMessageBox>

#include "ui/framework/dialog_template.h"
#include "ui/framework/qt_text.h"

namespace {

MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}

}  // namespace

void SetMessageHandler(MessageHandler handler) {
    Handler() = std::move(handler);
}

int ShowMessage(QWidget* parent, const XCStringW& text, MessageButtons buttons) {
    if (Handler()) {
        return Handler()(text, buttons);
    }
    QMessageBox box(parent);
    box.setText(ToQString(text));
    box.setIcon(buttons == MessageButtons::Ok ? QMessageBox::Information : QMessageBox::Question);
    if (buttons == MessageButtons::Ok) {
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? kResultOk : kResultCancel;
}
