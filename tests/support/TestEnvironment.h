#pragma once

#include <QString>

namespace velnote::test
{

// Points HOME, the XDG folders and TMPDIR at a fresh temporary folder, so no
// test reads or writes a real user's files. Called before the application
// object exists; the folder is removed at exit. Returns its path.
QString isolateEnvironment();

// The folder isolateEnvironment() made.
QString isolatedRoot();

// Gives Qt's offscreen platform, when it is the one chosen, one screen of
// `width` × `height` instead of its 800×800. Called after
// isolateEnvironment() and before the application object exists.
void useOffscreenScreen(int width, int height);

} // namespace velnote::test

// QTEST_MAIN with the isolated environment, for widget tests.
#define VELNOTE_TEST_MAIN(TestClass)                                                                         \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        velnote::test::isolateEnvironment();                                                                \
        QApplication app(argc, argv);                                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                            \
        TestClass tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&tc, argc, argv);                                                               \
    }

// The same on an offscreen screen of the given size.
#define VELNOTE_TEST_MAIN_ON_SCREEN(TestClass, width, height)                                               \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        velnote::test::isolateEnvironment();                                                                \
        velnote::test::useOffscreenScreen(width, height);                                                   \
        QApplication app(argc, argv);                                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                            \
        TestClass tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&tc, argc, argv);                                                               \
    }

// The same without widgets.
#define VELNOTE_TEST_CORE_MAIN(TestClass)                                                                    \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        velnote::test::isolateEnvironment();                                                                \
        QCoreApplication app(argc, argv);                                                                   \
        TestClass tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&tc, argc, argv);                                                               \
    }
