/*
 * Routes each message either to an installed handler, whose return value becomes the answer, or to
 * a modal QMessageBox that PrepareMessageBox fills. The handler lives in one function-local static
 * shared by SetMessageHandler and ShowMessage.
 */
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

int ShowMessage(QWidget* parent, const XCStringW& text, MessageKind kind) {
    if (Handler()) {
        return Handler()(text, kind);
    }
    QMessageBox box(parent);
    PrepareMessageBox(box, text, kind);
    // The box also ends without OK when StopSignalWatch rejects it; that counts as Cancel.
    return box.exec() == QMessageBox::Ok ? kResultOk : kResultCancel;
}

void PrepareMessageBox(QMessageBox& box, const XCStringW& text, MessageKind kind) {
    box.setText(ToQString(text));
    switch (kind) {
        case MessageKind::Information:
            box.setIcon(QMessageBox::Information);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageKind::Warning:
            box.setIcon(QMessageBox::Warning);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageKind::Question:
        case MessageKind::QuestionNoByDefault:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
    }
    // This comes after the buttons are set, since setDefaultButton ignores a button the box does
    // not have.
    box.setDefaultButton(kind == MessageKind::QuestionNoByDefault ? QMessageBox::Cancel
                                                                  : QMessageBox::Ok);
}
