/*
 * Checks which picture a window's icon shows, the configured file's or the built-in application
 * icon, and that the built-in drawings are not blank. Icons are compared as 32 by 32 images in one
 * pixel format, since QImage's equality compares formats too.
 */
#include "ui/framework/icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "ui/resources/icon_art.h"

namespace {

QImage Rendered(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(WindowIcons, FromTheConfiguredFileElseTheApplicationIcon) {
    TempFolder folder;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save("red.ico", "ICO"));
    std::ofstream("text.ico") << "not an icon";

    const QImage builtIn = Rendered(ResourceIcon(kIconApplication));
    EXPECT_EQ(Rendered(WindowIcon(XCStringW(u"red.ico"))).pixelColor(16, 16), QColor(Qt::red));
    // No name, a missing file and a file that holds no picture must each fall back to the built-in
    // icon.
    for (const char16_t* name : {u"", u"missing.ico", u"text.ico"}) {
        EXPECT_EQ(Rendered(WindowIcon(XCStringW(name))), builtIn);
    }
    std::filesystem::current_path(previous);
}

TEST(WindowIcons, EveryResourceIsDrawn) {
    // The ids must run without a gap, since each number between the two is painted.
    for (int id = kIconApplication; id <= kIconConnected; ++id) {
        const QImage image = PaintIcon(id, 32);
        bool drawn = false;
        for (int y = 0; y < 32 && !drawn; ++y) {
            for (int x = 0; x < 32 && !drawn; ++x) {
                drawn = qAlpha(image.pixel(x, y)) != 0;
            }
        }
        EXPECT_TRUE(drawn) << id;
    }
}
