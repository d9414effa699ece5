#pragma once

#include <QIcon>

#include "base/xc_string.h"
#include "ui/framework/template_dialog.h"

// The About box: the window icon, the product name with the version, and a notice line.
class CAboutDlg : public TemplateDialog {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

  protected:
    void OnInitDialog() override;

  private:
    XCStringW productName;
    QIcon icon;
};
