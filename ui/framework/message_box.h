#pragma once

#include <functional>

#include "base/xc_string.h"

class QMessageBox;
class QWidget;

// What a message is, which its icon shows: information (a write done, nothing to do), a warning
// (a failure, a refusal, a write cut part way or not taken, input to correct), or a question
// (asked with OK and Cancel), or a question whose safe answer is no (Cancel is the default, so that
// Enter trusts nothing).
enum class MessageKind { Information, Warning, Question, QuestionNoByDefault };

// Shows a modal message box with the text; returns kResultOk when OK was pressed, else
// kResultCancel. Every message of the windows goes through here.
int ShowMessage(QWidget* parent, const XCStringW& text, MessageKind kind);

// Gives a box the text, icon and buttons ShowMessage gives it (the window renderer's pictures
// too).
void PrepareMessageBox(QMessageBox& box, const XCStringW& text, MessageKind kind);

// Replaces the message box, for tests that answer it without showing it; an empty function
// restores the real box.
using MessageHandler = std::function<int(const XCStringW& text, MessageKind kind)>;
void SetMessageHandler(MessageHandler handler);
