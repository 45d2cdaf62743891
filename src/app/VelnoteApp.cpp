#include "app/VelnoteApp.h"

#include "BuildConfig.h"
#include "app/ContentView.h"
#include "core/LeftoverFiles.h"
#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "platform/SingleInstance.h"

#include <QApplication>

#include <cstdio>

namespace velnote {

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int runApplication(int argc, char **argv)
{
    if (!displayAvailable()) {
        std::fprintf(stderr, "Velnote needs a graphical display, and none was found: DISPLAY and WAYLAND_DISPLAY "
                             "are not set. Start it from a desktop session.\n");
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velnote"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QApplication::setDesktopFileName(QStringLiteral("velnote"));

    SingleInstance instance;
    if (!instance.claim()) {
        std::fprintf(stdout, "Velnote is already running; its window was brought to the front.\n");
        return 0;
    }
    // The only instance now: what a crashed one converted is nobody's.
    runInBackground([] { removeLeftoverConvertedWavs(StandardFolders::temporary()); });

    ContentView window;
    window.resize(1200, 700);
    window.show();
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    return app.exec();
}

} // namespace velnote
