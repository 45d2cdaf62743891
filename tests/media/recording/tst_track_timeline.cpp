#include "media/recording/TrackTimeline.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace velnote;

namespace
{

// 8 kHz keeps every frame number of a few seconds inside one sample, so
// each frame delivered can carry its number (from 1; 0 is silence) and the
// track shows where each landed.
constexpr int rate = 8000;
constexpr qint64 ms = rate / 1000;

struct TapeWriter : SampleWriter {
    std::vector<qint16> tape;
    std::optional<Error> write(const qint16 *samples, qint64 frames) override
    {
        tape.insert(tape.end(), samples, samples + frames);
        return std::nullopt;
    }
    std::optional<Error> finish() override { return std::nullopt; }
    qint64 framesWritten() const override { return qint64(tape.size()); }
};

// What a server hands over: `frames` whose first one sounded at `at` by the
// server's timing, following the chunk before without a gap or not, and
// where the track must hold them. `idleTo` > 0 instead: the source is
// suspended up to there (ticks every 100 ms).
struct Chunk {
    qint64 at;
    qint64 frames;
    bool continues;
    qint64 place;
    qint64 idleTo = 0;
};

// A source that keeps time from `from` to `to`, in 20 ms chunks.
void steady(std::vector<Chunk> &chunks, qint64 from, qint64 to)
{
    for (qint64 at = from; at < to; at += 20 * ms)
        chunks.push_back({at, 20 * ms, at != from, at});
}

void suspended(std::vector<Chunk> &chunks, qint64 from, qint64 to)
{
    for (qint64 at = from + 100 * ms; at <= to; at += 100 * ms)
        chunks.push_back({0, 0, false, 0, at});
}

// The track made of `chunks`, recorded up to `end` with the `pauses` left out;
// the frames delivered are numbered from 1 in order.
bool record(const std::vector<Chunk> &chunks, qint64 end, std::vector<qint16> &tape,
            const std::vector<ClockSpan> &pauses = {}, qint64 tolerance = 50 * ms)
{
    TapeWriter writer;
    TrackTimeline timeline;
    const TrackTimeline::Output out{writer, 1, pauses};
    qint16 number = 1;
    for (const Chunk &chunk : chunks) {
        if (chunk.idleTo > 0) {
            if (timeline.idle(out, chunk.idleTo))
                return false;
            continue;
        }
        std::vector<qint16> samples(size_t(chunk.frames));
        for (qint16 &sample : samples)
            sample = number++;
        if (timeline.add(out, samples.data(), chunk.frames, chunk.at, chunk.continues, tolerance))
            return false;
    }
    if (timeline.complete(out, end))
        return false;
    tape = std::move(writer.tape);
    return true;
}

} // namespace

class TrackTimelineTest : public QObject
{
    Q_OBJECT

private slots:
    // Every frame a source delivers is in the track, each where it belongs,
    // however the source chunks it; silence only where nothing was
    // delivered; the track as long as the recording, or as what was
    // delivered when that is longer.
    void placesEveryFrameDelivered_data()
    {
        QTest::addColumn<QString>("delivery");
        QTest::newRow("20 ms chunks in time") << "in time";
        QTest::newRow("2 s blocks, the first heard before the start") << "blocks";
        QTest::newRow("a first chunk heard just before the start") << "early first";
        QTest::newRow("idle output, sound from 1 s on") << "idle start";
        QTest::newRow("output suspended from 1 s to 2 s") << "suspended";
        QTest::newRow("moved at 1 s, the new output heard from 1.1 s") << "moved";
        QTest::newRow("moved, the server's estimate 20 ms early") << "moved early";
        QTest::newRow("server dropped 0.5 s it could not hand over") << "overflow";
        QTest::newRow("2 s blocks, the server's word straying by 1.5 s") << "straying blocks";
        QTest::newRow("0.5 s handed out again (a monitor rendered anew), then idle") << "again";
        QTest::newRow("0.5 s let pass unannounced") << "unannounced";
        QTest::newRow("the server's timing 130 ms early for 1.5 s (a process frozen)") << "frozen";
    }
    void placesEveryFrameDelivered()
    {
        QFETCH(QString, delivery);
        const qint64 end = 3000 * ms;
        std::vector<Chunk> chunks;
        if (delivery == "in time") {
            steady(chunks, 0, end);
        } else if (delivery == "blocks") {
            // As the sine source: each block says it sounded 2 s before it
            // arrived, the first one too.
            chunks.push_back({-1990 * ms, 2000 * ms, false, 0});
            chunks.push_back({10 * ms, 2000 * ms, true, 2000 * ms});
        } else if (delivery == "early first") {
            chunks.push_back({-20 * ms, 20 * ms, false, 0});
            steady(chunks, 20 * ms, end);
            chunks[1].continues = true;
        } else if (delivery == "idle start") {
            suspended(chunks, 0, 1000 * ms);
            steady(chunks, 1000 * ms, end);
        } else if (delivery == "suspended") {
            steady(chunks, 0, 1000 * ms);
            suspended(chunks, 1000 * ms, 2000 * ms);
            steady(chunks, 2000 * ms, end);
        } else if (delivery == "moved") {
            steady(chunks, 0, 1000 * ms);
            steady(chunks, 1100 * ms, end);
        } else if (delivery == "moved early") {
            steady(chunks, 0, 1000 * ms);
            const size_t first = chunks.size();
            steady(chunks, 980 * ms, end - 20 * ms);
            for (size_t i = first; i < chunks.size(); ++i)
                chunks[i].place += 20 * ms;
        } else if (delivery == "overflow") {
            steady(chunks, 0, 1000 * ms);
            steady(chunks, 1500 * ms, end);
        } else if (delivery == "straying blocks") {
            // A block source tells of its latency as a block long.
            chunks.push_back({-1990 * ms, 2000 * ms, false, 0});
            chunks.push_back({-1500 * ms, 2000 * ms, true, 2000 * ms});
            chunks.push_back({3500 * ms, 2000 * ms, true, 4000 * ms});
        } else if (delivery == "again") {
            // Kept all the same: the lead goes once the output has been
            // idle for longer.
            steady(chunks, 0, 1000 * ms);
            const size_t first = chunks.size();
            steady(chunks, 500 * ms, 2000 * ms);
            for (size_t i = first; i < chunks.size(); ++i) {
                chunks[i].continues = true;
                chunks[i].place += 500 * ms;
            }
            suspended(chunks, 2000 * ms, 2600 * ms);
            steady(chunks, 2600 * ms, end);
        } else if (delivery == "frozen") {
            steady(chunks, 0, end);
            for (Chunk &chunk : chunks) {
                if (chunk.place >= 1000 * ms && chunk.place < 2500 * ms)
                    chunk.at -= 130 * ms;
            }
        } else {
            steady(chunks, 0, 1000 * ms);
            const size_t first = chunks.size();
            steady(chunks, 1500 * ms, end);
            chunks[first].continues = true;
        }

        std::vector<qint16> tape;
        QVERIFY(record(chunks, end, tape, {}, delivery == "straying blocks" ? 4050 * ms : 50 * ms));
        std::vector<qint16> expected(size_t(end), 0);
        qint16 number = 1;
        for (const Chunk &chunk : chunks) {
            for (qint64 i = 0; i < chunk.frames; ++i) {
                if (size_t(chunk.place + i) >= expected.size())
                    expected.resize(size_t(chunk.place + i + 1), 0);
                expected[size_t(chunk.place + i)] = number++;
            }
        }
        QCOMPARE(tape.size(), expected.size());
        for (size_t at = 0; at < tape.size(); ++at) {
            if (tape[at] != expected[at]) {
                QFAIL(qPrintable(QStringLiteral("at %1 ms: frame %2 where frame %3 belongs")
                                     .arg(double(at) / ms)
                                     .arg(tape[at])
                                     .arg(expected[at])));
            }
        }
    }

    // Paused from 1 s to 2 s: nothing that sounded then is kept, and
    // everything that sounded before or after is, each at its place in the
    // shortened track.
    void leavesPausesOutByWhenItSounded_data()
    {
        QTest::addColumn<qint64>("chunk");   // the source's chunk length
        QTest::addColumn<qint64>("movedAt"); // the stream moved (a break) here, or never
        QTest::newRow("20 ms chunks") << 20 * ms << 0LL;
        QTest::newRow("chunks across the pause's edges") << 70 * ms << 0LL;
        QTest::newRow("2 s blocks") << 2000 * ms << 0LL;
        QTest::newRow("moved during the pause") << 20 * ms << 1500 * ms;
    }
    void leavesPausesOutByWhenItSounded()
    {
        QFETCH(qint64, chunk);
        QFETCH(qint64, movedAt);
        const qint64 end = 3000 * ms;
        const ClockSpan pause{1000 * ms, 2000 * ms};
        std::vector<Chunk> chunks;
        for (qint64 at = 0; at < end; at += chunk)
            chunks.push_back({at, std::min(chunk, end - at), at > 0 && at != movedAt, at});
        std::vector<qint16> tape;
        QVERIFY(record(chunks, end, tape, {pause}));

        QCOMPARE(qint64(tape.size()), 2000 * ms);
        for (qint64 at = 0; at < qint64(tape.size()); ++at) {
            const qint64 sounded = at < pause.from ? at : at + 1000 * ms;
            QVERIFY2(tape[size_t(at)] == sounded + 1,
                     qPrintable(QStringLiteral("at %1 ms: what sounded at %2 ms")
                                    .arg(double(at) / ms)
                                    .arg(double(tape[size_t(at)] - 1) / ms)));
        }
    }

    // A source that hands its audio over ahead of when it sounds (the
    // monitor of an output that renders ahead) for the whole recording: its
    // audio waits for the recording's line, and the file holds, after each
    // chunk, everything up to the line and nothing beyond; in the end every
    // frame once, in order, less what sounded during a pause.
    void writesAudioAheadOfTheLineAsTheLineReachesIt_data()
    {
        QTest::addColumn<qint64>("lead");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<bool>("paused"); // from 1 s to 1.5 s
        QTest::newRow("300 ms ahead, 20 ms chunks") << 300 * ms << 20 * ms << false;
        QTest::newRow("2 s ahead, 7 ms chunks") << 2000 * ms << 7 * ms << false;
        QTest::newRow("300 ms ahead, paused meanwhile") << 300 * ms << 20 * ms << true;
    }
    void writesAudioAheadOfTheLineAsTheLineReachesIt()
    {
        QFETCH(qint64, lead);
        QFETCH(qint64, chunk);
        QFETCH(bool, paused);
        const qint64 end = 3000 * ms;
        const ClockSpan pause{1000 * ms, 1500 * ms};
        std::vector<ClockSpan> pauses;
        if (paused)
            pauses.push_back(pause);
        const auto keptUpTo = [&](qint64 line) {
            return paused ? line - std::clamp(line - pause.from, qint64(0), pause.to - pause.from) : line;
        };
        TapeWriter writer;
        TrackTimeline timeline;
        qint16 number = 1;
        for (qint64 at = 0; at < end; at += chunk) {
            const qint64 frames = std::min(chunk, end - at);
            std::vector<qint16> samples(static_cast<size_t>(frames));
            for (qint16 &sample : samples)
                sample = number++;
            const qint64 line = std::max(qint64(0), at + frames - lead);
            QVERIFY(!timeline.add({writer, 1, pauses, {}, line}, samples.data(), frames, at, at > 0));
            QCOMPARE(qint64(writer.tape.size()), keptUpTo(line));
        }
        QVERIFY(!timeline.complete({writer, 1, pauses}, end));

        QCOMPARE(qint64(writer.tape.size()), keptUpTo(end));
        for (qint64 at = 0; at < qint64(writer.tape.size()); ++at) {
            const qint64 sounded = paused && at >= pause.from ? at + (pause.to - pause.from) : at;
            QVERIFY2(writer.tape[size_t(at)] == sounded + 1,
                     qPrintable(QStringLiteral("at %1 ms: what sounded at %2 ms")
                                    .arg(double(at) / ms)
                                    .arg(double(writer.tape[size_t(at)] - 1) / ms)));
        }
    }

    // Time passes while paused and stopped only where the recording says.
    void clockLeavesPausesOut()
    {
        qint64 nanoseconds = 0;
        RecordingClock clock;
        QCOMPARE(clock.frames(rate), 0);
        clock.start([&] { return std::chrono::nanoseconds(nanoseconds); });
        nanoseconds = 1000000000;
        QCOMPARE(clock.frames(rate), rate);
        clock.setPaused(true);
        nanoseconds = 5000000000;
        QCOMPARE(clock.frames(rate), rate);
        clock.setPaused(false);
        nanoseconds = 5500000000;
        QCOMPARE(clock.frames(rate), rate * 3 / 2);
        // The running line keeps the pause, where it lay.
        std::vector<ClockSpan> pauses;
        QCOMPARE(clock.runningFrames(rate, pauses), rate * 11 / 2);
        QCOMPARE(pauses.size(), 1u);
        QCOMPARE(pauses[0].from, rate);
        QCOMPARE(pauses[0].to, rate * 5);
        clock.stop();
        clock.setPaused(false);
        nanoseconds = 9000000000;
        QCOMPARE(clock.frames(rate), rate * 3 / 2);
        QCOMPARE(clock.runningFrames(rate, pauses), rate * 11 / 2);
        QCOMPARE(pauses.size(), 1u);
    }
};

VELNOTE_TEST_CORE_MAIN(TrackTimelineTest)
#include "tst_track_timeline.moc"
