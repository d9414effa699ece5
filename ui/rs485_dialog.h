#pragma once

#include "ui/connection_settings.h"
#include "ui/parameter_dialog.h"

// Edits the device's RS-485 parameters. On a successful write the caller's settings take the
// new line settings and station, on which the device answers from then on.
class BridgeRS485Dlg : public ParameterDialog {
  public:
    BridgeRS485Dlg(ConnectionSettings& settings, QWidget* parent = nullptr);

  protected:
    void OnInitDialog() override;
    void OnOK() override;

  private:
    void PresetFromDevice();
    // Shows a text with the line settings' text below it.
    void MessageWithLine(unsigned textId, int line);

    ConnectionSettings& settings;
    int initialMode = 0;
    int initialSilentTime = 0;
};
