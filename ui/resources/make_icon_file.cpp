// Writes the application icon from the program's own artwork: as the .ico file that is the
// windows' default icon file, or as a PNG of one size for the desktop's icon theme.
// usage: make-icon-file OUTPUT.ico | make-icon-file OUTPUT.png SIZE
#include <QGuiApplication>
#include <QImageWriter>
#include <cstdio>
#include <cstdlib>

#include "ui/resources/icon_art.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make-icon-file OUTPUT.ico | make-icon-file OUTPUT.png SIZE\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const bool png = argc == 3;
    const int size = png ? std::atoi(argv[2]) : 48;
    if (size < 16 || size > 512) {
        std::fprintf(stderr, "make-icon-file: SIZE must be 16 to 512\n");
        return 64;
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), png ? "png" : "ico");
    if (!writer.write(PaintIcon(kIconApplication, size))) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
