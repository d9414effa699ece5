/*
 * Builds icons in memory from painted art at six sizes, or loads a configured file, with the
 * painted application icon as fallback.
 */
#include "ui/framework/icons.h"

#include <QFileInfo>
#include <QPixmap>

#include "base/program_folder.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/icon_art.h"

QIcon ResourceIcon(int id) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(PaintIcon(id, size)));
    }
    return icon;
}

QIcon WindowIcon(const XCStringW& iconFile) {
    if (!iconFile.IsEmpty()) {
        const QString path =
            QString::fromStdString(ReadablePath(ToQString(iconFile).toStdString()));
        // QIcon(path) reports no failure, so the image is decoded here first.
        const QPixmap image(path);
        if (QFileInfo(path).isFile() && !image.isNull()) {
            return QIcon(path);
        }
    }
    return ResourceIcon(kIconApplication);
}
