#pragma once

#include "core/AtomicFile.h"
#include "core/Error.h"
#include "core/models/ModelTypes.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace velnote
{

// One model download: streams the response into `<fileName>.part` and moves
// it over the model file only when the transfer is complete and is a model.
// Lives in a thread of its own (the view model moves it there); its handlers
// are called on that thread, the outcome at most once.
class DownloadTracker : public QObject {
    Q_OBJECT
public:
    using ProgressHandler = std::function<void(const DownloadState &)>;
    // The model file's path, or the failure.
    using Completion = std::function<void(const Expected<QString> &)>;

    DownloadTracker(ModelInfo model, QString finalDestination, QString partialDestination,
                    ProgressHandler progressHandler, Completion completion,
                    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60));
    ~DownloadTracker() override;

    const ModelInfo &model() const { return m_model; }

    // Clears the way, opens the partial file and sends the request.
    Q_INVOKABLE void start();

private:
    void handleResponse();
    void handleData();
    void handleFinished();
    void handleRedirect(const QUrl &target);
    void handleStall();
    // Data has paused: the progress stands, with no time left.
    void handleQuiet();

    void reportProgress(qint64 written, qint64 expected);
    std::optional<Error> finalizeDownload();
    std::optional<Error> checkComplete() const;
    void cleanup();
    void fail(const QString &description, int code = 0);
    void abortWith(const QString &description, int code = 0);
    void deliver(const Expected<QString> &result);

    const ModelInfo m_model;
    const QString m_finalDestination;
    const QString m_partialDestination;
    const ProgressHandler m_progressHandler;
    const Completion m_completion;
    const std::chrono::milliseconds m_stallTimeout;

    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_stallTimer = nullptr;
    QTimer *m_quietTimer = nullptr;
    QElapsedTimer m_startDate;
    QElapsedTimer m_lastProgressReport;
    qint64 m_expectedBytes = 0;
    qint64 m_writtenBytes = 0;
    QByteArray m_header; // the first bytes, to recognise a model file
    QByteArray m_buffer;
    std::unique_ptr<AtomicFile> m_file;
    bool m_hasCompleted = false;
};

} // namespace velnote
