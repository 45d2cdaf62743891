/*
 * Keeps the fixed speech-model catalogue and a status per model id, and runs each download on a
 * worker thread of its own. The constructor builds the catalogue from the server base, then reads
 * the disk through refreshStatuses(). Every status write goes through setStatus(), which emits one
 * signal before and one after the map insert. download() moves a DownloadTracker onto a new
 * QThread and records it in m_activeDownloads. The tracker's callbacks are reposted to the main
 * thread behind a QPointer, and a completion removes the active entry, so the model can be
 * downloaded again.
 */
#include "core/models/ModelsSettingsViewModel.h"

#include "core/StandardFolders.h"
#include "core/Threading.h"
#include "core/models/DownloadTracker.h"
#include "core/models/ModelServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <filesystem>

namespace velnote
{

namespace
{

const QString errorDomain = QStringLiteral("ModelDownload");

// Builds the list in table order; each file name comes from the id, e.g. "tiny" gives
// "ggml-tiny.bin", and its download URL is ModelServer::modelURL with that name against the given
// base.
QList<ModelInfo> catalogue(const QUrl &serverBase)
{
    struct Entry {
        const char *id;
        const char *name;
        const char *description;
    };
    static const Entry entries[] = {
        {"large-v3-turbo", "Large V3 Turbo",
         "Performance-optimized Large V3 variant. Offers faster processing with a slight accuracy trade-off. "
         "Recommended for English; may be less reliable on non-English audio compared to standard Large V3."},
        {"large-v3", "Large V3",
         "Highest-accuracy model. Largest file size and slowest runtime. The only model recommended for "
         "high-quality non-English transcription."},
        {"medium", "Medium",
         "Balanced model offering moderate speed and accuracy. Acceptable for English-only workflows, but not "
         "recommended for non-English audio."},
        {"base", "Base",
         "Baseline model with limited accuracy. Performs adequately for English, but is not recommended for "
         "non-English audio."},
        {"small", "Small",
         "Faster model with reduced accuracy. Best for English-only use cases where speed is prioritized. Not "
         "recommended for non-English audio."},
        {"tiny", "Tiny",
         "Smallest model. Suitable for basic English-only transcription. Very fast, but prone to errors. Not "
         "recommended for non-English audio."},
    };
    QList<ModelInfo> models;
    for (const Entry &entry : entries) {
        const QString id = QString::fromLatin1(entry.id);
        const QString fileName = QStringLiteral("ggml-") + id + QStringLiteral(".bin");
        models.append(ModelInfo{id, QString::fromLatin1(entry.name), QString::fromLatin1(entry.description), fileName,
                                ModelServer::modelURL(serverBase, fileName)});
    }
    return models;
}

} // namespace

// An empty support folder gives an empty string rather than a relative "Velnote/Models", and
// modelsDirectory() then reports it as an unavailable data folder.
QString ModelsSettingsViewModel::userModelsFolder()
{
    const QString support = StandardFolders::applicationSupport();
    return support.isEmpty() ? QString() : QDir::cleanPath(support + QStringLiteral("/Velnote/Models"));
}

ModelsSettingsViewModel &ModelsSettingsViewModel::shared()
{
    // Kept until the process ends; downloads may still run then.
    static ModelsSettingsViewModel *instance = [] {
        // The aboutToQuit connection is only made when an application object already exists at
        // first use.
        auto *made = new ModelsSettingsViewModel(userModelsFolder(), ModelServer::configuredBase());
        // Never destroyed, so its downloads are ended before the application goes away.
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, made, &ModelsSettingsViewModel::endDownloadThreads);
        return made;
    }();
    return *instance;
}

// m_availableModels can be built from m_serverBase because members are initialized in declaration
// order and m_serverBase comes first; refreshStatuses() gives every catalogue id an entry and may
// create the models folder, since localURL() goes through modelsDirectory().
ModelsSettingsViewModel::ModelsSettingsViewModel(QString modelsFolder, QUrl serverBase, QObject *parent)
    : QObject(parent), m_modelsFolder(std::move(modelsFolder)), m_serverBase(std::move(serverBase)),
      m_availableModels(catalogue(m_serverBase))
{
    refreshStatuses();
}

ModelsSettingsViewModel::~ModelsSettingsViewModel()
{
    endDownloadThreads();
}

// Quits each thread still alive (deleted ones are null QPointers) and waits up to 5000 ms for it;
// statuses are left as they were, and clearing both lists makes a repeated call do nothing.
void ModelsSettingsViewModel::endDownloadThreads()
{
    // Each thread's tracker removes its partial file as the thread ends.
    for (const QPointer<QThread> &thread : std::as_const(m_downloadThreads)) {
        if (!thread)
            continue;
        thread->quit();
        thread->wait(QDeadlineTimer(5000));
    }
    m_downloadThreads.clear();
    m_activeDownloads.clear();
}

std::optional<ModelInfo> ModelsSettingsViewModel::model(const QString &id) const
{
    for (const ModelInfo &info : m_availableModels)
        if (info.id == id)
            return info;
    return std::nullopt;
}

ModelStatus ModelsSettingsViewModel::status(const ModelInfo &model) const
{
    // An id with no entry reads as notDownloaded.
    return m_statusMap.value(model.id, Status::notDownloaded());
}

// Error code 0 marks the missing folder path; otherwise the std::filesystem error code and message
// become the Error.
Expected<QString> ModelsSettingsViewModel::modelsDirectory() const
{
    if (m_modelsFolder.isEmpty())
        return Error::failure(errorDomain, 0, QStringLiteral("Data folder unavailable."));
    if (!QFileInfo::exists(m_modelsFolder)) {
        std::error_code ec;
        // The non-throwing overload creates every missing parent; the path goes through
        // QFile::encodeName to get the file system's 8-bit encoding.
        std::filesystem::create_directories(QFile::encodeName(m_modelsFolder).toStdString(), ec);
        if (ec)
            return Error::failure(errorDomain, ec.value(), QString::fromLocal8Bit(ec.message().c_str()));
    }
    return m_modelsFolder;
}

// Returns a plain path (folder + '/' + file name), and only when something exists there; a folder
// that cannot be made counts as no file.
std::optional<QString> ModelsSettingsViewModel::localURL(const ModelInfo &model) const
{
    const Expected<QString> folder = modelsDirectory();
    if (!folder)
        return std::nullopt;
    const QString candidate = *folder + QLatin1Char('/') + model.fileName;
    if (!QFileInfo::exists(candidate))
        return std::nullopt;
    return candidate;
}

// A file on disk always wins; otherwise a downloading model keeps its state and any other status,
// failed included, falls back to notDownloaded. Every catalogue entry is rewritten, so both
// signals fire for each one on every call.
void ModelsSettingsViewModel::refreshStatuses()
{
    for (const ModelInfo &info : m_availableModels) {
        if (const std::optional<QString> file = localURL(info))
            setStatus(info.id, Status::downloaded(*file));
        else if (!status(info).is(Status::Kind::downloading))
            setStatus(info.id, Status::notDownloaded());
    }
}

// A missing file only resets the status; a failed removal records failed with Qt's error string
// instead of leaving the model shown as downloaded.
void ModelsSettingsViewModel::deleteModel(const ModelInfo &model)
{
    const std::optional<QString> file = localURL(model);
    if (!file)
        return setStatus(model.id, Status::notDownloaded());
    QFile target(*file);
    if (target.remove())
        setStatus(model.id, Status::notDownloaded());
    else
        setStatus(model.id, Status::failed(QStringLiteral("Could not remove file: ") + target.errorString()));
}

// Acts only on a downloaded status with a shower set, and uses the path stored in that status.
// E.g. a path ending in ggml-tiny.bin with why "no handler" tells the user "Could not show
// ggml-tiny.bin in a file manager: no handler."
void ModelsSettingsViewModel::showInFolder(const ModelInfo &model, std::function<void(const QString &message)> failed)
{
    const Status current = status(model);
    if (!current.is(Status::Kind::downloaded) || !m_folderShower)
        return;
    m_folderShower(current.file(), [name = QFileInfo(current.file()).fileName(), failed](const QString &why) {
        if (failed)
            failed(QStringLiteral("Could not show %1 in a file manager: %2.").arg(name, why));
    });
}

// Refuses by status; download() refuses only while a tracker is recorded, so it can restart a
// model whose status still says downloading.
void ModelsSettingsViewModel::startDownload(const ModelInfo &model)
{
    if (status(model).is(Status::Kind::downloading))
        return;
    download(model);
}

void ModelsSettingsViewModel::download(const ModelInfo &model)
{
    // Two transfers into one partial file would corrupt each other.
    if (m_activeDownloads.contains(model.id))
        return;
    // The status turns to downloading before any check; the failures below overwrite it, and they
    // return before anything is recorded in m_activeDownloads.
    setStatus(model.id, Status::downloading({}));
    const Expected<QString> folder = modelsDirectory();
    if (!folder)
        return setStatus(model.id, Status::failed(folder.error().description));
    // The check is made on the model's own URL, while the message names the configured base.
    if (!ModelServer::isAllowed(model.downloadURL))
        return setStatus(model.id, Status::failed(QStringLiteral("The model server %1 is not allowed: use an https "
                                                                 "address (plain http only for this machine).")
                                                      .arg(m_serverBase.toString())));

    const QString finalDestination = *folder + QLatin1Char('/') + model.fileName;
    // E.g. ggml-tiny.bin is written as ggml-tiny.bin.part.
    const QString partialDestination = finalDestination + QStringLiteral(".part");
    // Each tracker callback only hands work to postToMainThread; the QPointer is checked there, so
    // progress arriving after this object is gone is dropped.
    QPointer<ModelsSettingsViewModel> self(this);
    const QString id = model.id;
    auto *tracker = new DownloadTracker(
        model, finalDestination, partialDestination,
        [self, id](const DownloadState &state) {
            postToMainThread([self, id, state] {
                if (self)
                    self->handleDownloadProgress(id, state);
            });
        },
        [self, id](const Expected<QString> &result) {
            postToMainThread([self, id, result] {
                if (self)
                    self->handleDownloadCompletion(id, result);
            });
        },
        m_stallTimeout);

    // Each download writes on a thread of its own, so a slow disk never holds up the window.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("download ") + id);
    tracker->moveToThread(thread);
    // Tracker and thread are both deleted once the thread finishes, after which the QPointer in
    // m_downloadThreads reads null.
    connect(thread, &QThread::finished, tracker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Prunes threads already deleted so the list does not grow with every download.
    m_downloadThreads.removeAll(nullptr);
    m_downloadThreads.append(thread);
    m_activeDownloads.insert(id, tracker);
    thread->start();
    // Queued, so start runs in the tracker's new thread once its event loop is running.
    QMetaObject::invokeMethod(tracker, &DownloadTracker::start, Qt::QueuedConnection);
}

void ModelsSettingsViewModel::handleDownloadProgress(const QString &modelID, const DownloadState &state)
{
    setStatus(modelID, Status::downloading(state));
}

// The active entry is removed before the status write, so a slot reacting to statusMapChanged can
// already start the model again.
void ModelsSettingsViewModel::handleDownloadCompletion(const QString &modelID, const Expected<QString> &result)
{
    m_activeDownloads.remove(modelID);
    setStatus(modelID, result ? Status::downloaded(*result) : Status::failed(result.error().description));
}

// Writes and signals even when the status is equal to the stored one.
void ModelsSettingsViewModel::setStatus(const QString &modelID, const Status &status)
{
    emit statusMapAboutToChange(modelID);
    m_statusMap.insert(modelID, status);
    emit statusMapChanged(modelID);
}

} // namespace velnote
