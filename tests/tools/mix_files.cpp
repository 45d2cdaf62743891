// A meeting's mix in a process of its own, for tests that hold it still
// (SIGSTOP) while its part file is being written: mixes the system track and
// the microphone track given into the final file given, as a finish does,
// and prints "mixed" or "failed <reason>".
#include "media/audio/MeetingMixer.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace velnote;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: mix_files <system track> <microphone track> <final file>\n");
        return 2;
    }
    if (const std::optional<Error> failure = mixMeetingAudio(arguments[1], arguments[2], arguments[3])) {
        std::printf("failed %s\n", qPrintable(failure->description));
        return 1;
    }
    std::printf("mixed\n");
    return 0;
}
