/*
 * Exercises the model catalogue, download and check code through ModelsSettingsViewModel, with a
 * loopback LocalHttpServer that plays ScriptedReply values queued in order, one per request. Most
 * tests build a ModelsFixture, queue replies, call startDownload or download, wait with QTRY until
 * the fixture reports the model finished, and then compare the status map and the files in the
 * model folder. The model file and its ".part" neighbour on disk are the shared state: tests put
 * older copies or stale partial files there first, to prove that a failure keeps the older model
 * and leaves no partial file behind. checkModelFile is also tested alone on byte strings, and the
 * screen-text helpers on fixed numbers.
 */
#include "core/models/DownloadTracker.h"
#include "core/models/DownloadedModels.h"
#include "core/models/ModelFileCheck.h"
#include "core/models/ModelServer.h"
#include "core/models/ModelsScreenText.h"
#include "core/models/ModelsSettingsViewModel.h"
#include "support/LocalHttpServer.h"
#include "support/ModelsFixture.h"
#include "support/SmallTmpfs.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velnote;
using namespace velnote::test;
using Kind = ModelStatus::Kind;

// Registers the types used as QFETCH columns, so data rows can carry whole scripted replies and
// optional estimates.
Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(std::optional<double>)

class ModelsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void catalogue();
    void serverBase_data();
    void serverBase();
    void refreshFollowsTheDisk();
    void deleteModel_data();
    void deleteModel();
    void downloadWritesTheModel();
    void downloadWithoutLength();
    void failedDownload_data();
    void failedDownload();
    void incompleteModelIsRefused_data();
    void incompleteModelIsRefused();
    void modelCheckWalksTheWholeFile_data();
    void modelCheckWalksTheWholeFile();
    void fullDiskKeepsTheOlderModel();
    void redirectOnThisMachineIsFollowed();
    void unreachableServerFails();
    void twoModelsDownloadSideBySide();
    void stalledDownloadShowsNoTimeLeft();
    void secondDownloadOfAModelIsRefused();
    void closingDuringADownloadLeavesNoPartialFile();
    void downloadedModelsAndChoice();
    void observersAreToldBeforeAndAfter();
    void showInFolderOnlyWhenDownloaded();
    void screenTexts_data();
    void screenTexts();
};

void ModelsTest::initTestCase()
{
    // Checks that the shared test model starts with its expected leading bytes before any test
    // relies on it being a valid model.
    QVERIFY(testModel().startsWith("lmgg"));
}

void ModelsTest::catalogue()
{
    ModelsFixture f;
    QStringList ids, names, files;
    for (const ModelInfo &info : f.viewModel->availableModels()) {
        ids << info.id;
        names << info.name;
        files << info.fileName;
        QVERIFY(!info.description.isEmpty());
    }
    // The order is the catalogue's own, and later tests such as downloadedModelsAndChoice depend
    // on it.
    QCOMPARE(ids, QStringList({"large-v3-turbo", "large-v3", "medium", "base", "small", "tiny"}));
    QCOMPARE(names, QStringList({"Large V3 Turbo", "Large V3", "Medium", "Base", "Small", "Tiny"}));
    QCOMPARE(files, QStringList({"ggml-large-v3-turbo.bin", "ggml-large-v3.bin", "ggml-medium.bin", "ggml-base.bin",
                                 "ggml-small.bin", "ggml-tiny.bin"}));
    QCOMPARE(f.model("tiny").description,
             QStringLiteral("Smallest model. Suitable for basic English-only transcription. Very fast, but prone to "
                            "errors. Not recommended for non-English audio."));
    // The download URL is the server base with a fixed path appended, so pointing the view model
    // at the loopback server redirects every download there.
    QCOMPARE(f.model("tiny").downloadURL,
             QUrl(f.server.base().toString() + "/Orlisk/whisper/resolve/main/ggml-tiny.bin?download=true"));
    // The first refresh made the folder; nothing is there yet.
    QVERIFY(QFileInfo(f.folder).isDir());
    // A fresh folder holds no files, so every model starts as not downloaded.
    for (const ModelInfo &info : f.viewModel->availableModels())
        QCOMPARE(f.viewModel->status(info), ModelStatus::notDownloaded());
}

void ModelsTest::serverBase_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QUrl>("expected");
    QTest::addColumn<bool>("allowed");
    // An empty value leaves the variable unset, so the built-in default base is used.
    QTest::newRow("build default") << QByteArray() << QUrl("https://huggingface.co") << true;
    QTest::newRow("https mirror") << QByteArray("https://models.example.org:8443")
                                  << QUrl("https://models.example.org:8443") << true;
    QTest::newRow("http loopback") << QByteArray("http://127.0.0.1:8080") << QUrl("http://127.0.0.1:8080") << true;
    QTest::newRow("http localhost") << QByteArray("http://localhost") << QUrl("http://localhost") << true;
    QTest::newRow("http ipv6 loopback") << QByteArray("http://[::1]:9000") << QUrl("http://[::1]:9000") << true;
    // Plain http is allowed only for loopback hosts; any other host, or a scheme other than http
    // or https, is refused.
    QTest::newRow("http elsewhere") << QByteArray("http://models.example.org") << QUrl("http://models.example.org")
                                    << false;
    QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1") << QUrl("ftp://127.0.0.1") << false;
}

void ModelsTest::serverBase()
{
    QFETCH(QByteArray, env);
    QFETCH(QUrl, expected);
    QFETCH(bool, allowed);
    // The variable is set for this row only and removed right after the read, so a failing
    // comparison cannot leak it into later tests.
    if (env.isEmpty())
        qunsetenv("VELNOTE_MODEL_SERVER");
    else
        qputenv("VELNOTE_MODEL_SERVER", env);
    const QUrl base = ModelServer::configuredBase();
    qunsetenv("VELNOTE_MODEL_SERVER");
    QCOMPARE(base, expected);
    QCOMPARE(ModelServer::isAllowed(ModelServer::modelURL(base, "ggml-tiny.bin")), allowed);

    // With a refused base, startDownload fails at once: the status is already failed on return and
    // no tracker was ever added.
    if (!allowed) {
        QTemporaryDir root;
        ModelsSettingsViewModel viewModel(root.path(), base);
        const ModelInfo tiny = *viewModel.model("tiny");
        viewModel.startDownload(tiny);
        QCOMPARE(viewModel.status(tiny).kind(), Kind::failed);
        QVERIFY(viewModel.activeDownloads().isEmpty());
    }
}

void ModelsTest::refreshFollowsTheDisk()
{
    ModelsFixture f;
    // A lone partial file does not count as a download; the medium row proves it stays not
    // downloaded.
    writeFile(f.file("medium") + ".part", "partial");
    // Refresh looks only at whether the model file exists, not at its content, so even an empty
    // file placed by hand reads as downloaded.
    writeFile(f.file("tiny"), QByteArray()); // by hand, even empty
    f.viewModel->refreshStatuses();
    QCOMPARE(f.viewModel->status(f.model("tiny")), ModelStatus::downloaded(f.file("tiny")));
    QCOMPARE(f.kind("medium"), Kind::notDownloaded);
    QCOMPARE(f.viewModel->localURL(f.model("tiny")), std::optional<QString>(f.file("tiny")));
    QCOMPARE(f.viewModel->localURL(f.model("medium")), std::nullopt);

    QFile::remove(f.file("tiny"));
    f.viewModel->refreshStatuses();
    QCOMPARE(f.kind("tiny"), Kind::notDownloaded);
}

void ModelsTest::deleteModel_data()
{
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("file present") << "file" << int(Kind::notDownloaded) << QString();
    QTest::newRow("file already gone") << "none" << int(Kind::notDownloaded) << QString();
    // In this row deletion fails and the status keeps the OS error after a fixed prefix; in the
    // other rows the message stays empty.
    QTest::newRow("cannot remove") << "folder" << int(Kind::failed) << "Could not remove file: ";
}

void ModelsTest::deleteModel()
{
    QFETCH(QString, onDisk);
    QFETCH(int, expected);
    QFETCH(QString, messageStart);
    ModelsFixture f;
    const QString file = f.file("tiny");
    if (onDisk == "file")
        writeFile(file, testModel());
    if (onDisk == "folder") // a non-empty folder under the model's name resists removal, even for root
        QVERIFY(QDir().mkpath(file + "/inside"));
    writeFile(file + ".part", "partial");
    f.viewModel->refreshStatuses();

    f.viewModel->deleteModel(f.model("tiny"));
    const ModelStatus status = f.viewModel->status(f.model("tiny"));
    QCOMPARE(int(status.kind()), expected);
    QVERIFY2(status.message().startsWith(messageStart), qPrintable(status.message()));
    // The model file survives only when it was a folder that could not be removed.
    QCOMPARE(QFileInfo::exists(file), onDisk == "folder");
    QVERIFY(QFileInfo::exists(file + ".part")); // only the model file is touched
}

void ModelsTest::downloadWritesTheModel()
{
    ModelsFixture f;
    // The stale partial file is three times the model's size; the final file comparing equal to
    // the model shows the download replaced it rather than adding to it.
    writeFile(f.file("tiny") + ".part", QByteArray(3 * testModel().size(), 'x')); // left by an earlier run
    f.server.enqueue(modelReply());
    QList<ModelStatus> seen;
    connect(f.viewModel.get(), &ModelsSettingsViewModel::statusMapChanged, this,
            [&](const QString &id) { seen << f.viewModel->statusMap().value(id); });

    f.viewModel->startDownload(f.model("tiny"));
    // The status switches to downloading with empty progress before any data arrives, in the same
    // call.
    QCOMPARE(f.viewModel->status(f.model("tiny")), ModelStatus::downloading({}));
    QVERIFY(f.viewModel->activeDownloads().contains("tiny"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("tiny"), 10000);

    QCOMPARE(f.viewModel->status(f.model("tiny")), ModelStatus::downloaded(f.file("tiny")));
    QCOMPARE(readAll(f.file("tiny")), testModel());
    QVERIFY(!QFileInfo::exists(f.file("tiny") + ".part"));
    QCOMPARE(f.server.requestLines(),
             QList<QByteArray>{"GET /Orlisk/whisper/resolve/main/ggml-tiny.bin?download=true HTTP/1.1"});
    // The request asks for the identity encoding, so the bytes received are the file's bytes and
    // match the announced length.
    QVERIFY2(f.server.requestHeads().first().contains("\r\nAccept-Encoding: identity"),
             f.server.requestHeads().first().constData());
    // The last report completes the announced length, however soon it came.
    QVERIFY(seen.size() >= 3);
    // The last signal carries the downloaded status, so the one before it is the final progress
    // report.
    const DownloadState last = seen.at(seen.size() - 2).progress();
    QCOMPARE(last.bytesReceived, qint64(testModel().size()));
    QCOMPARE(last.totalBytesExpected, qint64(testModel().size()));
}

void ModelsTest::downloadWithoutLength()
{
    ModelsFixture f;
    ScriptedReply reply = modelReply();
    reply.sendLength = false;
    f.server.enqueue(reply);
    QList<DownloadState> reports;
    // Only reports with real progress count; the first, empty one is skipped.
    connect(f.viewModel.get(), &ModelsSettingsViewModel::statusMapChanged, this, [&](const QString &id) {
        const ModelStatus status = f.viewModel->statusMap().value(id);
        if (status.is(Kind::downloading) && status.progress() != DownloadState{})
            reports << status.progress();
    });
    f.viewModel->startDownload(f.model("base"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("base"), 10000);
    QCOMPARE(f.kind("base"), Kind::downloaded);
    QCOMPARE(readAll(f.file("base")), testModel());
    QVERIFY(!reports.isEmpty());
    for (const DownloadState &state : reports)
        QCOMPARE(state.totalBytesExpected, qint64(-1));
}

void ModelsTest::failedDownload_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("message");
    const qint64 half = testModel().size() / 2;

    // A 404 with an HTML body fails on the status code alone, before the body is looked at.
    ScriptedReply notFound{404, "<html>Not found</html>", {}, true, -1, -1, {}};
    QTest::newRow("404") << notFound << "Server responded with 404";
    // Cut within the first 256 KB: what Qt has read ahead of the download
    // when a transfer breaks off never reaches it, so past that the count
    // would depend on how far the download had got.
    const qint64 quarter = testModel().size() / 4;
    ScriptedReply cut = modelReply();
    cut.cutAfter = quarter;
    QTest::newRow("cut body")
        << cut
        << QStringLiteral("The download ended early: received %1 of %2 bytes.").arg(quarter).arg(testModel().size());
    ScriptedReply stall = modelReply();
    // The stall row needs a short timeout; failedDownload sets 300 ms, which the expected message
    // reports as 0.3 seconds.
    stall.stallAfter = half;
    QTest::newRow("stall") << stall << "No data arrived for 0.3 seconds; the download was stopped.";
    ScriptedReply html{200, "<!DOCTYPE html><html><body>Sign in</body></html>", {}, true, -1, -1, {}};
    // A 200 reply whose body is a web page still fails, because the file check rejects it as not a
    // model.
    QTest::newRow("html page with 200") << html << "The downloaded file is not a speech model.";
    ScriptedReply empty{200, {}, {}, true, -1, -1, {}};
    QTest::newRow("empty body") << empty << "The server sent an empty file.";
    ScriptedReply emptyNoLength{200, {}, {}, false, -1, -1, {}};
    // An empty body fails with the same message whether or not a length of zero was sent.
    QTest::newRow("empty body without length") << emptyNoLength << "The server sent an empty file.";
    ScriptedReply redirect{302, {}, {}, true, -1, -1, {{"Location", "http://example.invalid/model.bin"}}};
    QTest::newRow("redirect off this machine")
        << redirect << "Refused to follow a redirect to http://example.invalid/model.bin.";
}

void ModelsTest::failedDownload()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, message);
    ModelsFixture f;
    // Only the stall row shortens the timeout, so the other rows run with the fixture's default.
    if (reply.stallAfter >= 0)
        f.viewModel->setStallTimeout(std::chrono::milliseconds(300));
    const QByteArray older = "an older copy of the model";
    writeFile(f.file("small"), older);
    // Both an older model and a stale partial file are present, so the test shows that failure
    // keeps the first and removes the second.
    writeFile(f.file("small") + ".part", "left by an earlier run");
    f.server.enqueue(reply);

    f.viewModel->startDownload(f.model("small"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("small"), 10000);
    QCOMPARE(f.viewModel->status(f.model("small")), ModelStatus::failed(message));
    QCOMPARE(readAll(f.file("small")), older);
    QVERIFY(!QFileInfo::exists(f.file("small") + ".part"));
    // Exactly one request: a failure is not retried on its own.
    QCOMPARE(f.server.requestLines().size(), 1);

    // The failure shows until the next refresh, which finds the older copy.
    f.viewModel->refreshStatuses();
    QCOMPARE(f.kind("small"), Kind::downloaded);
    // Retrying starts afresh.
    f.server.enqueue(modelReply());
    // download, unlike startDownload, is the retry path; with a fresh full reply it replaces the
    // older copy.
    f.viewModel->download(f.model("small"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("small"), 10000);
    QCOMPARE(f.kind("small"), Kind::downloaded);
    QCOMPARE(readAll(f.file("small")), testModel());
}

void ModelsTest::incompleteModelIsRefused_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    const qint64 size = testModel().size();

    // The transfer itself looks complete in each case.
    ScriptedReply shortLength = modelReply();
    // With 1000 bytes announced less than the body, the client stops at the announced length and
    // the file lacks its tail.
    shortLength.announcedLength = size - 1000;
    QTest::newRow("length header smaller than the body") << shortLength;
    ScriptedReply inFilters = modelReply();
    // 2000 bytes end the file inside the mel filter data, before any vocabulary or tensor.
    inFilters.announcedLength = 2000;
    QTest::newRow("length header ends in the mel filters") << inFilters;
    ScriptedReply closedEarly = modelReply();
    closedEarly.sendLength = false;
    // With no length and the connection closed halfway, the end of the stream is the only end the
    // client sees.
    closedEarly.cutAfter = size / 2;
    QTest::newRow("no length, connection closed early") << closedEarly;
}

void ModelsTest::incompleteModelIsRefused()
{
    QFETCH(ScriptedReply, reply);
    ModelsFixture f;
    const QByteArray older = testModel();
    writeFile(f.file("medium"), older);
    f.server.enqueue(reply);

    f.viewModel->startDownload(f.model("medium"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("medium"), 10000);
    const ModelStatus status = f.viewModel->status(f.model("medium"));
    QCOMPARE(status.kind(), Kind::failed);
    QVERIFY2(status.message().startsWith(QStringLiteral("The downloaded file is not a complete speech model: ")),
             qPrintable(status.message()));
    // The older copy is an actual model, so the test also shows a complete older model is kept
    // when the new one fails the check.
    QCOMPARE(readAll(f.file("medium")), older);
    QVERIFY(!QFileInfo::exists(f.file("medium") + ".part"));
}

namespace
{

// A small file laid out as a ggml model: a header of zeros, the mel filter
// sizes with no filters, no vocabulary, and one f32 tensor named "a" of
// the given shape with no data.
QByteArray craftedModel(qint32 mels, qint32 fftSize, const QList<qint32> &shape)
{
    // Worked size for shape {1, 2, 3}: the leading value plus 11 zero fields are 48 bytes, the
    // next six fields 24 more, three extents 12 and the name 1, giving 85 bytes.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Written little-endian, as the model check reads it; this leading value is what the file is
    // checked against first.
    out << qint32(0x67676d6c);
    for (int i = 0; i < 11; ++i)
        out << qint32(0);
    // Filter sizes, a vocabulary count of zero, then the tensor header: its number of dimensions,
    // a name length of 1 and a type of 0, read as f32 by the tensor-layout comment above.
    out << mels << fftSize << qint32(0) << qint32(shape.size()) << qint32(1) << qint32(0);
    for (const qint32 extent : shape)
        out << extent;
    out.writeRawData("a", 1);
    return bytes;
}

} // namespace

void ModelsTest::modelCheckWalksTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("whole");
    const QByteArray model = testModel();
    QTest::newRow("the whole model") << model << true;
    // Losing even the last byte of the final tensor is caught, so the check accounts for every
    // byte of tensor data.
    QTest::newRow("one byte short") << model.left(model.size() - 1) << false;
    QTest::newRow("cut in the header") << model.left(20) << false;
    QTest::newRow("cut in the mel filters") << model.left(5000) << false;
    // Cuts 30 bytes before the first tensor name, inside or just after the vocabulary, so no
    // tensor header can be read whole.
    QTest::newRow("cut before the first tensor") << model.left(model.indexOf("encoder.") - 30) << false;
    QTest::newRow("cut in a tensor header") << model.left(model.lastIndexOf("decoder.") + 3) << false;
    // Trailing zeros are refused too: the check expects the file to end exactly where the last
    // tensor ends.
    QTest::newRow("bytes after the end") << model + QByteArray(16, '\0') << false;
    QTest::newRow("no tensors") << readAll(QStringLiteral(VELNOTE_TEST_EMPTY_MODEL)) << false;
    QTest::newRow("not a model") << QByteArray("<html>sign in</html>") << false;
    // Damaged sizes whose products pass 64 bits: 2^20 x 2^20 x 2^24 elements
    // wrap to none, which an 85-byte file would hold.
    QTest::newRow("tensor shape past 64 bits") << craftedModel(0, 0, {1 << 20, 1 << 20, 1 << 24}) << false;
    // 0x7fffffff squared filters times four bytes each comes near 2^64, past the signed 64-bit
    // range the file size is compared in.
    QTest::newRow("mel filters past 64 bits") << craftedModel(0x7fffffff, 0x7fffffff, {1}) << false;
    // With shape {1}, one f32 element needs 4 data bytes after the 77-byte header, so 81 bytes in
    // all make a whole file.
    QTest::newRow("a crafted model that is whole") << craftedModel(0, 0, {1}) + QByteArray(4, '\0') << true;
}

void ModelsTest::modelCheckWalksTheWholeFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ggml-test.bin"));
    writeFile(path, bytes);
    const std::optional<QString> problem = checkModelFile(path);
    // On failure the message printed is the check's reason; a file wrongly called incomplete has
    // no reason to print, hence the placeholder.
    QVERIFY2(problem.has_value() != whole, qPrintable(problem.value_or(QStringLiteral("whole"))));
}

void ModelsTest::fullDiskKeepsTheOlderModel()
{
    ModelsFixture f;
    SmallTmpfs disk;
    // Mounts a 128 KB tmpfs over the model folder so the partial file's writes hit a full disk.
    VELNOTE_MOUNT_TMPFS(disk, f.folder, 128 * 1024);
    const QByteArray older = "an older copy of the model";
    writeFile(f.file("small"), older);
    // The older copy was written before filling, so it is already on the full disk when the
    // download starts.
    QVERIFY(disk.fill());
    f.server.enqueue(modelReply());

    f.viewModel->startDownload(f.model("small"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("small"), 10000);
    // The failure message is the operating system's own text for a full disk, passed through
    // unchanged.
    QCOMPARE(f.viewModel->status(f.model("small")), ModelStatus::failed(QStringLiteral("No space left on device")));
    QCOMPARE(readAll(f.file("small")), older);
    QVERIFY(!QFileInfo::exists(f.file("small") + ".part"));
}

void ModelsTest::redirectOnThisMachineIsFollowed()
{
    ModelsFixture f;
    // The redirect target is on the same loopback server, so it is followed, unlike the
    // off-machine target in failedDownload.
    const QByteArray moved = f.server.base().toEncoded() + "/mirror/ggml-tiny.bin";
    f.server.enqueue(ScriptedReply{302, {}, {}, true, -1, -1, {{"Location", moved}}});
    f.server.enqueue(modelReply());
    f.viewModel->startDownload(f.model("tiny"));
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("tiny"), 10000);
    QCOMPARE(f.kind("tiny"), Kind::downloaded);
    QCOMPARE(readAll(f.file("tiny")), testModel());
    // The second request went to the redirect's path, and the model came from that reply.
    QCOMPARE(f.server.requestLines().last(), QByteArray("GET /mirror/ggml-tiny.bin HTTP/1.1"));
}

void ModelsTest::unreachableServerFails()
{
    QTemporaryDir root;
    LocalHttpServer closed;
    // Listening and then closing yields a loopback port that nobody listens on, so the connection
    // is refused.
    closed.listen();
    const QUrl base = closed.base();
    closed.close();
    ModelsSettingsViewModel viewModel(root.path(), base);
    const ModelInfo tiny = *viewModel.model("tiny");
    viewModel.startDownload(tiny);
    // The tracker is gone once the failure is reported, so an empty active list marks the end.
    QTRY_VERIFY_WITH_TIMEOUT(viewModel.activeDownloads().isEmpty(), 10000);
    QCOMPARE(viewModel.status(tiny).kind(), Kind::failed);
    QVERIFY2(viewModel.status(tiny).message().contains("refused"), qPrintable(viewModel.status(tiny).message()));
    QVERIFY(!QFileInfo::exists(root.path() + "/ggml-tiny.bin.part"));
}

void ModelsTest::twoModelsDownloadSideBySide()
{
    ModelsFixture f;
    ScriptedReply held = modelReply();
    // Both replies hold after a third of the body, keeping the two downloads running at once until
    // released.
    held.stallAfter = testModel().size() / 3;
    f.server.enqueue(held);
    f.server.enqueue(held);
    f.viewModel->startDownload(f.model("tiny"));
    f.viewModel->startDownload(f.model("medium"));
    const auto progressing = [&](const QString &id) {
        const ModelStatus status = f.viewModel->status(f.model(id));
        return status.is(Kind::downloading) && status.progress().bytesReceived > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(progressing("tiny") && progressing("medium"), 10000);
    // Two requests prove both transfers run side by side rather than one after the other.
    QCOMPARE(f.server.requestLines().size(), 2);

    // A refresh leaves running downloads and their progress alone.
    const ModelStatus before = f.viewModel->status(f.model("tiny"));
    f.viewModel->refreshStatuses();
    QCOMPARE(f.viewModel->status(f.model("tiny")), before);
    // Running downloads have no model file yet, so neither counts as downloaded.
    QCOMPARE(downloadedModels(*f.viewModel).size(), 0);

    f.server.releaseStalled();
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("tiny") && f.finished("medium"), 10000);
    QCOMPARE(readAll(f.file("tiny")), testModel());
    QCOMPARE(readAll(f.file("medium")), testModel());
    QCOMPARE(f.kind("tiny"), Kind::downloaded);
    QCOMPARE(f.kind("medium"), Kind::downloaded);
}

void ModelsTest::stalledDownloadShowsNoTimeLeft()
{
    ModelsFixture f;
    ScriptedReply held = modelReply();
    held.stallAfter = testModel().size() / 2;
    f.server.enqueue(held);
    bool estimated = false;
    connect(f.viewModel.get(), &ModelsSettingsViewModel::statusMapChanged, this, [&] {
        // Latches true once any report carries an estimate; later reports without one cannot clear
        // it.
        estimated = estimated || f.viewModel->status(f.model("tiny")).progress().estimatedSecondsRemaining;
    });
    f.viewModel->startDownload(f.model("tiny"));
    const auto progress = [&] { return f.viewModel->status(f.model("tiny")).progress(); };
    QTRY_VERIFY_WITH_TIMEOUT(estimated, 10000);

    // No data comes: the estimate goes rather than standing still, while the
    // download waits on.
    QTRY_VERIFY_WITH_TIMEOUT(progress().bytesReceived == held.stallAfter && !progress().estimatedSecondsRemaining,
                             10000);
    // The stall timeout is left at the fixture's value, and the download is still running at this
    // point.
    QCOMPARE(f.kind("tiny"), Kind::downloading);

    f.server.releaseStalled();
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("tiny"), 10000);
    QCOMPARE(f.kind("tiny"), Kind::downloaded);
}

void ModelsTest::secondDownloadOfAModelIsRefused()
{
    ModelsFixture f;
    ScriptedReply held = modelReply();
    // The first reply stalls after 10 bytes so the first download stays active while the second
    // starts are tried.
    held.stallAfter = 10;
    f.server.enqueue(held);
    f.server.enqueue(modelReply());
    f.viewModel->startDownload(f.model("tiny"));
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requestLines().size(), 1, 10000);

    f.viewModel->startDownload(f.model("tiny"));
    // Neither a second startDownload nor download starts another transfer while one is running.
    f.viewModel->download(f.model("tiny"));
    // An older copy turns up while the download runs: the model reads as
    // downloaded, yet its tracker still owns the partial file.
    writeFile(f.file("tiny"), "older");
    f.viewModel->refreshStatuses();
    QCOMPARE(f.kind("tiny"), Kind::downloaded);
    f.viewModel->startDownload(f.model("tiny"));
    // The status now reads downloaded, yet the running tracker still blocks a new download of this
    // model.
    QCOMPARE(f.viewModel->activeDownloads().size(), 1);

    f.server.releaseStalled();
    QTRY_VERIFY_WITH_TIMEOUT(f.finished("tiny"), 10000);
    // The running download finishes and replaces the older copy with the full model.
    QCOMPARE(readAll(f.file("tiny")), testModel());
    // Lets any request that was wrongly queued reach the server before the count is checked.
    QCoreApplication::processEvents();
    // The second queued reply was never requested.
    QCOMPARE(f.server.requestLines().size(), 1);
}

void ModelsTest::closingDuringADownloadLeavesNoPartialFile()
{
    ModelsFixture f;
    ScriptedReply held = modelReply();
    held.stallAfter = 100;
    f.server.enqueue(held);
    f.viewModel->startDownload(f.model("tiny"));
    // Waits until the first 100 bytes are in the partial file, so there is something to clean up.
    QTRY_VERIFY_WITH_TIMEOUT(f.viewModel->status(f.model("tiny")).progress().bytesReceived == 100, 10000);
    const QString file = f.file("tiny");
    QVERIFY(QFileInfo::exists(file + ".part"));
    // Destroying the view model while the download is held stops it and removes its partial file,
    // leaving no model file behind.
    f.viewModel.reset();
    QVERIFY(!QFileInfo::exists(file + ".part"));
    QVERIFY(!QFileInfo::exists(file));
}

void ModelsTest::downloadedModelsAndChoice()
{
    ModelsFixture f;
    QVERIFY(downloadedModels(*f.viewModel).isEmpty());
    QCOMPARE(selectedModelURL(*f.viewModel, QStringLiteral("tiny")), std::nullopt);

    writeFile(f.file("tiny"), testModel());
    writeFile(f.file("large-v3-turbo"), testModel());
    f.viewModel->refreshStatuses();
    const QList<DownloadedModel> models = downloadedModels(*f.viewModel);
    QCOMPARE(models.size(), 2);
    // The list follows catalogue order, not the order the files were written.
    QCOMPARE(models.at(0).info.name, QStringLiteral("Large V3 Turbo"));
    QCOMPARE(models.at(1), (DownloadedModel{f.model("tiny"), f.file("tiny")}));

    // A model is chosen by its id; the URL is its file path, and only for a downloaded model.
    QCOMPARE(selectedModelURL(*f.viewModel, QStringLiteral("tiny")), std::optional<QString>(f.file("tiny")));
    QCOMPARE(selectedModelName(*f.viewModel, QStringLiteral("large-v3-turbo")),
             std::optional<QString>("Large V3 Turbo"));
    // Ids match case-sensitively, so a display-style spelling finds nothing.
    QCOMPARE(selectedModelURL(*f.viewModel, QStringLiteral("Tiny")), std::nullopt);
    QCOMPARE(selectedModelURL(*f.viewModel, std::nullopt), std::nullopt);
    // A model from the catalogue that is not downloaded has no selected name.
    QCOMPARE(selectedModelName(*f.viewModel, QStringLiteral("medium")), std::nullopt);

    // After deletion the same id resolves to nothing, without an explicit refresh.
    f.viewModel->deleteModel(f.model("tiny"));
    QCOMPARE(selectedModelURL(*f.viewModel, QStringLiteral("tiny")), std::nullopt);
    QCOMPARE(selectedModelName(*f.viewModel, QStringLiteral("tiny")), std::nullopt);
}

void ModelsTest::observersAreToldBeforeAndAfter()
{
    ModelsFixture f;
    writeFile(f.file("tiny"), testModel());
    QList<Kind> before, after;
    connect(f.viewModel.get(), &ModelsSettingsViewModel::statusMapAboutToChange, this, [&](const QString &id) {
        if (id == "tiny")
            before << f.kind(id);
    });
    connect(f.viewModel.get(), &ModelsSettingsViewModel::statusMapChanged, this, [&](const QString &id) {
        if (id == "tiny")
            after << f.kind(id);
    });
    QSignalSpy changes(f.viewModel.get(), &ModelsSettingsViewModel::statusMapChanged);
    f.viewModel->refreshStatuses();
    // Refresh announces every model once, whether or not its status changed.
    QCOMPARE(changes.size(), f.viewModel->availableModels().size()); // one announcement per model
    // The about-to-change signal sees the old status and the changed signal the new one, so
    // observers can compare the two.
    QCOMPARE(before, QList<Kind>{Kind::notDownloaded});
    QCOMPARE(after, QList<Kind>{Kind::downloaded});
}

void ModelsTest::showInFolderOnlyWhenDownloaded()
{
    ModelsFixture f;
    QStringList shown;
    // The injected shower records paths instead of opening a file manager; its error callback is
    // ignored here.
    f.viewModel->setFolderShower([&](const QString &path, const std::function<void(const QString &)> &) { shown << path; });
    f.viewModel->showInFolder(f.model("tiny"));
    // Nothing is shown for a model that is not downloaded.
    QVERIFY(shown.isEmpty());
    writeFile(f.file("tiny"), testModel());
    f.viewModel->refreshStatuses();
    f.viewModel->showInFolder(f.model("tiny"));
    // The path shown is the model file itself, not its folder.
    QCOMPARE(shown, QStringList{f.file("tiny")});
}

void ModelsTest::screenTexts_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<std::optional<double>>("eta");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("detail");
    using O = std::optional<double>;
    // With a total of zero, before any response, the detail says "Zero KB" instead of a size.
    QTest::newRow("before the response") << qint64(0) << qint64(0) << O() << "Downloading 0%"
                                         << "Zero KB downloaded";
    // With an unknown total (-1) the percentage stays at 0 and the estimate is left out of the
    // text.
    QTest::newRow("no length") << qint64(1500000) << qint64(-1) << O(3.0) << "Downloading 0%"
                               << "1.5 MB downloaded";
    // 1 of 3 bytes is 33%; byte counts far below one MB print as "0 MB".
    QTest::newRow("a third") << qint64(1) << qint64(3) << O() << "Downloading 33%"
                             << "0 MB / 0 MB";
    // 999 of 1000 shows 99%, not 100%: the percentage is cut down, not rounded.
    QTest::newRow("almost") << qint64(999) << qint64(1000) << O() << "Downloading 99%"
                            << "0 MB / 0 MB";
    // Sizes use decimal units: 1,500,000 bytes print as 1.5 MB and 3,090,000,000 as 3.09 GB; 42.4
    // seconds rounds to 42.
    QTest::newRow("with estimate") << qint64(1500000) << qint64(3090000000) << O(42.4) << "Downloading 0%"
                                   << "1.5 MB / 3.09 GB \u2022 ~42s left";
    QTest::newRow("complete") << qint64(2000000000) << qint64(2000000000) << O(0.0) << "Downloading 100%"
                              << "2 GB / 2 GB \u2022 ~0s left";
    // 3725 seconds is 62 minutes and 5 seconds; minutes are not carried into hours.
    QTest::newRow("minutes") << qint64(123456789) << qint64(1234567890) << O(3725.0) << "Downloading 10%"
                             << "123.5 MB / 1.23 GB \u2022 ~62m 5s left";
}

void ModelsTest::screenTexts()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(std::optional<double>, eta);
    QFETCH(QString, label);
    QFETCH(QString, detail);
    QCOMPARE(downloadingLabel(received, total), label);
    QCOMPARE(downloadDetailText(received, total, eta), detail);

    // Seconds are rounded before minutes are split off: 59.4 rounds to 59 seconds, while 59.5
    // rounds to 60 and becomes "1m 0s".
    QCOMPARE(formatRemainingTime(59.4), QStringLiteral("59s"));
    QCOMPARE(formatRemainingTime(59.5), QStringLiteral("1m 0s"));
    QCOMPARE(formatRemainingTime(60), QStringLiteral("1m 0s"));
    QCOMPARE(formatRemainingTime(185), QStringLiteral("3m 5s"));
}

VELNOTE_TEST_CORE_MAIN(ModelsTest)
#include "tst_models.moc"
