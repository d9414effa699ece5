// Writes the application icon as an .ico file, the default icon file of the windows.
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>

#include "ui/resources/icon_art.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icon-file OUTPUT.ico\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "ico");
    if (!writer.write(PaintIcon(kIconApplication, 48))) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
