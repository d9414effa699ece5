/*
 * Loads Qt's qtbase catalogue for a language code and keeps it installed until destruction; after
 * a failed load there is nothing to remove.
 */
#include "ui/framework/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

QtTranslation::QtTranslation(const std::string& code) {
    loaded = translator.load(QString::fromStdString("qtbase_" + code),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
             QCoreApplication::installTranslator(&translator);
}

QtTranslation::~QtTranslation() {
    if (loaded) {
        QCoreApplication::removeTranslator(&translator);
    }
}
