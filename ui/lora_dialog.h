#pragma once

#include "device/lora_parameters.h"
#include "ui/connection_settings.h"
#include "ui/parameter_dialog.h"

// Edits the device's LoRa parameters. The transmission power follows the frequency the device
// transmits on: the uplink one as a Slave, the downlink one as a Master.
class QuillonDlg : public ParameterDialog {
  public:
    QuillonDlg(ConnectionSettings settings, QWidget* parent = nullptr);

  protected:
    void OnInitDialog() override;
    void OnSelectionChanged(int id) override;
    void OnOK() override;

  private:
    void PresetFromDevice();

    ConnectionSettings settings;
    LoRaParameters initial;
    int deviceMode = 0;
};
