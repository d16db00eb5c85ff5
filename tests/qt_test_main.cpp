// GoogleTest entry point for the widget tests: a QApplication on the platform
// QT_QPA_PLATFORM chooses (offscreen under CTest), and a settings store of
// the run's own, so no test reads or writes the user's settings.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
