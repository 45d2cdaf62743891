// A stand-in for whisper-cli whose console behaviour a test chooses with
// FAKE_WHISPER_SCENARIO. It records its arguments, one per line, in the file
// named by FAKE_WHISPER_ARGV_FILE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

void say(const std::string &bytes)
{
    // Unbuffered, so every call reaches the pipe as its own chunk.
    ssize_t ignored = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    (void)ignored;
}

void pause(int ms)
{
    ::usleep(useconds_t(ms) * 1000);
}

void recordArguments(int argc, char **argv)
{
    const char *file = std::getenv("FAKE_WHISPER_ARGV_FILE");
    if (!file)
        return;
    if (FILE *out = std::fopen(file, "w")) {
        for (int i = 1; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    recordArguments(argc, argv);
    const char *env = std::getenv("FAKE_WHISPER_SCENARIO");
    const std::string scenario = env ? env : "";
    const int gap = 150;

    if (scenario == "chunks") {
        say("one\n");
        pause(gap);
        say("two\n");
        pause(gap);
        say("three\n");
    } else if (scenario == "split-utf8") {
        say("A\n");
        pause(gap);
        say("\xC3");
        pause(gap);
        say("\xA9\n");
        pause(gap);
        say("B\n");
    } else if (scenario == "broken-utf8") {
        say("A\n");
        pause(gap);
        say("\xC3");
        pause(gap);
        say("B\n");
        pause(gap);
        say("C\n");
    } else if (scenario == "exit-code") {
        say("error: failed to load model\n");
        return 3;
    } else if (scenario == "self-kill") {
        say("partial\n");
        std::raise(SIGKILL);
    } else if (scenario == "error-exit-0") {
        say("error: failed to read audio file\n");
    } else if (scenario == "error-with-timed-line") {
        say("error: something\n[00:00:00.000 --> 00:00:02.000]   Hi\n");
    } else if (scenario == "hang") {
        say("started\n");
        for (;;)
            ::pause();
    } else if (scenario == "ignore-term") {
        // A recogniser that does not end on SIGTERM.
        std::signal(SIGTERM, SIG_IGN);
        say("started\n");
        for (;;)
            ::pause();
    } else if (scenario == "per-file") {
        // A batch's files behave by name: "fail" fails, "hang" runs until
        // stopped, "silent" prints no timed line, others print one each.
        std::string audio;
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], "-f") == 0)
                audio = argv[i + 1];
        const std::string name = audio.substr(audio.find_last_of('/') + 1);
        say("main: processing '" + name + "' (32000 samples, 2.0 sec), 4 threads\n\n");
        if (name.find("fail") != std::string::npos) {
            say("error: failed to load model\n");
            return 3;
        }
        if (name.find("silent") != std::string::npos)
            return 0;
        say("[00:00:00.000 --> 00:00:02.000]   Hello " + name + "\n");
        if (name.find("hang") != std::string::npos)
            for (;;)
                ::pause();
    } else if (scenario == "last-words") {
        say("first\n");
        pause(gap);
        say("last\n");
        std::_Exit(0);
    }
    return 0;
}
