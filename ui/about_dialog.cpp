#include "ui/about_dialog.h"

#include "config/app_config.h"
#include "ui/framework/icons.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : TemplateDialog(AboutTemplate(), parent) {
    // Read afresh each time, so the box shows what the main window last stored.
    XmlDocument document;
    const DialogConfig config = LoadDialogConfig(document);
    productName = config.productName;
    icon = WindowIcon(config.iconFile);
}

void CAboutDlg::OnInitDialog() {
    SetIcon(1003, icon);
    XCStringW caption(u"Acerca de ");
    caption += productName;
    setWindowTitle(ToQString(caption));
    XCStringW version = productName;
    version += u", versión 2.0";
    SetText(1001, version);
}
