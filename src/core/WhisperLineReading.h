#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace velnote
{

// The part of a line that a transcript text or a segment takes from it.
struct LinePart {
    bool kept = false;
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype size() const { return end - begin; }
    bool operator==(const LinePart &) const = default;
};

// One line of whisper-cli output (it holds no line break), read once from its
// start for everything the transcript, the segments and the progress ask of
// it. A line still being printed is read on from where the last reading
// stopped: a line that never ends costs what each delivery adds, not its
// whole length again.
class WhisperLineReading
{
public:
    // `line` starts with everything read before.
    void read(QStringView line);
    qsizetype length() const { return m_length; }

    // The first character that is not white space (tab, Zs) and the end of
    // the last one; -1 and 0 on a blank line.
    qsizetype firstNonBlank() const { return m_firstNonBlank; }
    qsizetype endNonBlank() const { return m_endNonBlank; }
    // The first "]", or -1.
    qsizetype firstClosingBracket() const { return m_closingBracket; }
    // The first non-blank character at or after `from`, or -1. A position
    // asked about again is searched on from where its last search stopped.
    qsizetype nonBlankFrom(QStringView line, qsizetype from);

    // Whether the line mentions the sample count ("samples,") or the
    // program's name ("whisper.cpp"), which keep it out of the fallback text.
    bool mentionsSamplesOrProgram() const { return m_marks[samples] >= 0 || m_marks[program] >= 0; }

    // A line that is never transcript text, wherever it stands: the timing
    // report, the audio reader's progress lines, the C++ runtime's abort
    // message and FFmpeg's "[decoder @ 0x...]" warnings, which would otherwise
    // pass for timed lines.
    bool isRecogniserDiagnostic(QStringView line) const;

    // The first "[hh:mm:ss.mmm --> hh:mm:ss.mmm]": its times as written and
    // where the text after it starts.
    struct TimeRange {
        QString start;
        QString end;
        qsizetype textFrom = 0;
    };
    const std::optional<TimeRange> &firstTimeRange() const { return m_firstRange; }
    // The end in seconds of the last such range.
    std::optional<double> lastTimeRangeEnd() const { return m_lastRangeEnd; }
    // whisperpatterns::processingDurationIn(line)
    std::optional<double> processingDuration(QStringView line) const;

private:
    // What the line is searched for, each found once.
    enum Mark { timingsReport, samples, program, processing, markCount };
    void readMarks(QStringView line);
    void readTimeRanges(QStringView line);

    qsizetype m_length = 0;
    qsizetype m_firstNonBlank = -1;
    qsizetype m_endNonBlank = 0;
    qsizetype m_closingBracket = -1;
    bool m_ffmpegLog = false;
    std::array<qsizetype, markCount> m_marks{-1, -1, -1, -1};
    qsizetype m_searchedMarks = 0;
    std::optional<TimeRange> m_firstRange;
    std::optional<double> m_lastRangeEnd;
    qsizetype m_rangesFrom = 0; // no time range starts before this that was not seen

    struct NonBlankSearch {
        qsizetype from = -1;
        qsizetype reached = 0;
        qsizetype found = -1;
    };
    std::array<NonBlankSearch, 6> m_searches;
    std::size_t m_nextSearch = 0;
};

} // namespace velnote
