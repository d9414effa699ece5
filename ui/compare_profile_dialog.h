#pragma once

#include <QIcon>
#include <functional>
#include <string>

#include "device/device_snapshot.h"
#include "fleet/profile.h"
#include "ui/connection_settings.h"
#include "ui/framework/template_dialog.h"
#include "ui/window_write.h"

// The device on the selected port against a profile, nothing written: only the values that
// differ, each as the profile has it and as the device holds it; Apply gives the device the
// profile (after showing every value that will change and asking) and ends with where the
// device answers afterwards.
class CompareProfileDialog : public TemplateDialog {
  public:
    CompareProfileDialog(const ConnectionSettings& settings, const DeviceProfile& profile,
                         std::string profileName, const QIcon& icon, QWidget* parent = nullptr);

    std::size_t DifferenceCount() const { return differences; }
    // Where a write tells the main window what it found and notes what the exchange log keeps.
    void SetWriteHooks(WindowWriteHooks writeHooks) { hooks = std::move(writeHooks); }

  protected:
    void OnInitDialog() override;
    void OnOK() override;

  private:
    ConnectionSettings settings;
    DeviceProfile profile;
    std::string profileName;
    QIcon icon;
    std::size_t differences = 0;
    WindowWriteHooks hooks;
};
