#pragma once

#include <QIcon>

#include "config/xml_document.h"
#include "device/device_snapshot.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"

// What the two editing dialogs share: the configured window icon, the caption and the OK and
// Cancel buttons, their own snapshot, and the messages around a write.
class ParameterDialog : public TemplateDialog {
  protected:
    explicit ParameterDialog(const DialogTemplate& dialogTemplate, QWidget* parent);

    // Window icon, caption (a text id), and the OK and Cancel buttons with their images.
    void SetUpFrame(unsigned captionId);
    // Reads the device into the snapshot; false when it did not answer, which the caption then
    // says, since no control of these dialogs holds a status.
    bool ReadForPreset(const ConnectionSettings& settings);
    // Shows the localized text in an OK message box.
    void Message(unsigned textId);
    // The confirmation before writing; true when the user pressed OK.
    bool ConfirmWrite();
    // Reports a failed write (the port did not open, no valid answer); true when it succeeded.
    bool WriteSucceeded(int result);

    DeviceSnapshot snapshot;

  private:
    XmlDocument configuration;
    QIcon windowIcon;
};
