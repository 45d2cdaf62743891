#pragma once

#include "core/Error.h"
#include "core/models/ModelTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QThread;

namespace velnote
{

class DownloadTracker;

// The speech models: the fixed catalogue, the state of each model, and the
// downloads, deletion and reveal of model files. One instance per process
// (`shared()`), used on the GUI thread only.
class ModelsSettingsViewModel : public QObject {
    Q_OBJECT
public:
    using ModelInfo = velnote::ModelInfo;
    using DownloadState = velnote::DownloadState;
    using Status = ModelStatus;

    // Built on first use with the user's models folder and the configured server.
    static ModelsSettingsViewModel &shared();

    // For tests: a given models folder and server base (scheme://host[:port]).
    ModelsSettingsViewModel(QString modelsFolder, QUrl serverBase, QObject *parent = nullptr);
    ~ModelsSettingsViewModel() override;

    const QList<ModelInfo> &availableModels() const { return m_availableModels; }
    const QHash<QString, Status> &statusMap() const { return m_statusMap; }
    const QHash<QString, DownloadTracker *> &activeDownloads() const { return m_activeDownloads; }
    std::optional<ModelInfo> model(const QString &id) const;

    Status status(const ModelInfo &model) const;
    // The model's file when one exists in the models folder.
    std::optional<QString> localURL(const ModelInfo &model) const;
    // The models folder, created when missing.
    Expected<QString> modelsDirectory() const;
    // Where the models are kept (empty when there is no folder for them).
    const QString &modelsFolder() const { return m_modelsFolder; }
    // The user's models folder: Velnote/Models in the XDG data folder.
    static QString userModelsFolder();

    void refreshStatuses();
    // `delete` in the catalogue's terms; removes the model file only.
    void deleteModel(const ModelInfo &model);
    // Opens the model's folder in the file manager with its file selected,
    // when it is downloaded. `failed` hears what to tell the user when
    // nothing showed it ("Could not show <file> in a file manager: <why>.").
    void showInFolder(const ModelInfo &model, std::function<void(const QString &message)> failed = {});
    // Shows a file in the desktop's file manager; calls its second argument
    // with the reason when nothing did.
    using FolderShower = std::function<void(const QString &path, std::function<void(const QString &why)> failed)>;
    void setFolderShower(FolderShower shower) { m_folderShower = std::move(shower); }

    // Starts a download unless the model is already downloading.
    void startDownload(const ModelInfo &model);
    // Starts a download whatever the state, unless one still runs for the model.
    void download(const ModelInfo &model);

    // How long a download may go without data before it fails.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

signals:
    // Sent before and after each write of one model's entry in statusMap.
    void statusMapAboutToChange(const QString &modelID);
    void statusMapChanged(const QString &modelID);

private:
    // Stops every running download, waiting a little for each.
    void endDownloadThreads();
    void setStatus(const QString &modelID, const Status &status);
    void handleDownloadProgress(const QString &modelID, const DownloadState &state);
    void handleDownloadCompletion(const QString &modelID, const Expected<QString> &result);

    const QString m_modelsFolder;
    const QUrl m_serverBase;
    const QList<ModelInfo> m_availableModels;
    QHash<QString, Status> m_statusMap;
    QHash<QString, DownloadTracker *> m_activeDownloads;
    QList<QPointer<QThread>> m_downloadThreads;
    FolderShower m_folderShower;
    std::chrono::milliseconds m_stallTimeout = std::chrono::seconds(60);
};

} // namespace velnote
