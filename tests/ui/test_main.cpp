#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "tests/support/temp_folder.h"

// Qt reads its platform and the settings folder once per process, so both are fixed here, before
// the application object exists; CTest's discovery runs this binary without the test environment.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TempFolder home;
    setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.Path() / "state").c_str(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
