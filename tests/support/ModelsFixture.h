/*
 * Builds a folder, a local server and a model-settings view model for model-download tests, and
 * makes their failures readable. `ModelsFixture` creates a temporary models folder and starts
 * `LocalHttpServer`. It then hands both to `ModelsSettingsViewModel`, so downloads go to the local
 * server. `modelReply` serves the bytes of the generated test model. `toString` lets QTest print a
 * `ModelStatus` when a comparison fails.
 */
#pragma once

#include "LocalHttpServer.h"
#include "core/models/ModelsSettingsViewModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velnote
{
// Readable states in failure messages.
inline char *toString(const ModelStatus &status)
{
    // Indexed by the integer value of `status.kind()`, so these names must follow the order of
    // `ModelStatus::Kind`.
    static const char *kinds[] = {"downloading", "downloaded", "failed", "notDownloaded"};
    const DownloadState &p = status.progress();
    const QString text = QStringLiteral("%1(%2 %3 %4/%5)")
                             .arg(QLatin1String(kinds[int(status.kind())]), status.file(), status.message())
                             .arg(p.bytesReceived)
                             .arg(p.totalBytesExpected);
    // QTest frees the string it gets from `toString` with `delete[]`, hence the copy made by
    // `qstrdup`.
    return qstrdup(text.toUtf8().constData());
}
} // namespace velnote

namespace velnote::test
{

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // On failure `QVERIFY` returns from this helper only; the calling test goes on unless it
    // checks for the failure itself.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// The generated test model: a real ggml file.
inline QByteArray testModel()
{
    // Read once per process from the path built in as `VELNOTE_TEST_MODEL`; an unreadable file
    // gives empty bytes.
    static const QByteArray bytes = readAll(QStringLiteral(VELNOTE_TEST_MODEL));
    return bytes;
}

inline ScriptedReply modelReply()
{
    ScriptedReply reply;
    reply.body = testModel();
    return reply;
}

// A models folder, a local server and a view model that uses both.
struct ModelsFixture {
    QTemporaryDir root;
    // `root` is declared first, so it already exists when `folder` is built from its path.
    QString folder = root.path() + QStringLiteral("/Velnote/Models");
    LocalHttpServer server;
    std::unique_ptr<ModelsSettingsViewModel> viewModel;

    ModelsFixture()
    {
        // The server listens before the view model is made, so `base()` already carries the chosen
        // port.
        server.listen();
        viewModel = std::make_unique<ModelsSettingsViewModel>(folder, server.base());
    }
    // Dereferences the lookup, so `id` must name a known model.
    ModelInfo model(const QString &id) const { return *viewModel->model(id); }
    QString file(const QString &id) const { return folder + QLatin1Char('/') + model(id).fileName; }
    ModelStatus::Kind kind(const QString &id) const { return viewModel->status(model(id)).kind(); }
    // Also true for a model whose download never started.
    bool finished(const QString &id) const { return !viewModel->activeDownloads().contains(id); }
};

} // namespace velnote::test
