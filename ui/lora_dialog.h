#pragma once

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
    struct Values {
        double uplinkMode = 0;
        double downlinkMode = 0;
        double uplinkFrequency = 0;
        double downlinkFrequency = 0;
        double gatewayId = 0;
        double txPower = 0;
        double syncId = 0;
        bool operator==(const Values&) const = default;
    };

    void PresetFromDevice();

    ConnectionSettings settings;
    Values initial;
    int deviceMode = 0;
};
