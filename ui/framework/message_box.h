#pragma once

#include <functional>

#include "base/xc_string.h"

class QWidget;

enum class MessageButtons { Ok, OkCancel };

// Shows a modal message box with the text; returns kResultOk when OK was pressed, else
// kResultCancel. Every message of the windows goes through here.
int ShowMessage(QWidget* parent, const XCStringW& text,
                MessageButtons buttons = MessageButtons::Ok);

// Replaces the message box, for tests that answer it without showing it; an empty function
// restores the real box.
using MessageHandler = std::function<int(const XCStringW& text, MessageButtons buttons)>;
void SetMessageHandler(MessageHandler handler);
