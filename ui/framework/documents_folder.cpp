/*
 * Checks Qt's documents path on disk, because Qt may return one that does not exist.
 */
#include "ui/framework/documents_folder.h"

#include <QDir>
#include <QStandardPaths>

QString DocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists()) {
        return documents;
    }
    return QDir::homePath();
}
