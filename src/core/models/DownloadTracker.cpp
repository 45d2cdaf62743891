#include "core/models/DownloadTracker.h"

#include "core/models/ModelFileCheck.h"
#include "core/models/ModelServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velnote
{

namespace
{

const QString errorDomain = QStringLiteral("ModelDownload");
constexpr qint64 chunkSize = 256 * 1024;
// Caps what Qt's network thread reads ahead of our writes: a slow disk cannot
// make the download pile up in memory. Kept to one chunk: while this thread
// waits for a processor the data waits in the kernel's socket buffer just as
// well, whereas every larger block Qt reads is fresh memory to fault in and
// copy, which on a busy machine made a download cost half as much again as
// curl's. The app keeps blocks of that size on the heap (its allocator policy,
// set at start-up), so they are not fresh pages either.
constexpr qint64 readBufferSize = chunkSize;
constexpr qint64 progressIntervalMs = 400;
// While no data arrives for this long the time left is not known: the last
// estimate would otherwise stand still until the stall gives up.
constexpr std::chrono::milliseconds quietBeforeNoEstimate(2000);
// A ggml model file starts with the magic 0x67676d6c, little endian.
const QByteArray ggmlMagic("\x6c\x6d\x67\x67", 4);

} // namespace

DownloadTracker::DownloadTracker(ModelInfo model, QString finalDestination, QString partialDestination,
                                 ProgressHandler progressHandler, Completion completion,
                                 std::chrono::milliseconds stallTimeout)
    : m_model(std::move(model)), m_finalDestination(std::move(finalDestination)),
      m_partialDestination(std::move(partialDestination)), m_progressHandler(std::move(progressHandler)),
      m_completion(std::move(completion)), m_stallTimeout(stallTimeout)
{
    m_startDate.start();
}

DownloadTracker::~DownloadTracker()
{
    // Torn down before the transfer ended (the app is closing): leave no partial file.
    if (!m_hasCompleted)
        cleanup();
}

void DownloadTracker::start()
{
    if (QFileInfo::exists(m_partialDestination) || QFileInfo(m_partialDestination).isSymLink()) {
        QFile stale(m_partialDestination);
        if (!stale.remove())
            return fail(stale.errorString());
    }
    if (!QDir().mkpath(QFileInfo(m_partialDestination).absolutePath()))
        return fail(
            QStringLiteral("Could not create the folder %1.").arg(QFileInfo(m_partialDestination).absolutePath()));
    // Every chunk is written unbuffered and checked; the model file is
    // replaced only once the whole download is synced to disk.
    m_file = std::make_unique<AtomicFile>(m_finalDestination, m_partialDestination);
    if (const std::optional<Error> failure = m_file->open())
        return fail(failure->description);
    m_buffer.resize(chunkSize);
    m_startDate.start();

    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_model.downloadURL);
    // Compressed transfers would make the byte count differ from the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadTracker::handleResponse);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadTracker::handleData);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadTracker::handleFinished);
    connect(m_reply, &QNetworkReply::redirected, this, &DownloadTracker::handleRedirect);

    // Qt never gives up on a silent connection by itself.
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(m_stallTimeout);
    connect(m_stallTimer, &QTimer::timeout, this, &DownloadTracker::handleStall);
    m_stallTimer->start();
    m_quietTimer = new QTimer(this);
    m_quietTimer->setSingleShot(true);
    m_quietTimer->setInterval(quietBeforeNoEstimate);
    connect(m_quietTimer, &QTimer::timeout, this, &DownloadTracker::handleQuiet);
}

void DownloadTracker::handleRedirect(const QUrl &target)
{
    if (m_hasCompleted)
        return;
    if (!ModelServer::isRedirectAllowed(m_reply->url(), target)) {
        return abortWith(QStringLiteral("Refused to follow a redirect to %1.").arg(target.toString()));
    }
    emit m_reply->redirectAllowed();
}

void DownloadTracker::handleResponse()
{
    if (m_hasCompleted)
        return;
    m_stallTimer->start();
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return;
    const int status = statusAttribute.toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return; // the redirect handler decides
    if (status < 200 || status > 299) {
        return abortWith(QStringLiteral("Server responded with %1").arg(status), status);
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_expectedBytes = length.isValid() ? length.toLongLong() : -1;
}

void DownloadTracker::handleData()
{
    if (m_hasCompleted)
        return;
    m_stallTimer->start();
    m_quietTimer->start();
    for (;;) {
        const qint64 read = m_reply->read(m_buffer.data(), m_buffer.size());
        if (read <= 0)
            return;
        if (m_header.size() < ggmlMagic.size()) {
            m_header += QByteArray::fromRawData(m_buffer.constData(), read).left(ggmlMagic.size() - m_header.size());
            if (!ggmlMagic.startsWith(m_header)) {
                return abortWith(QStringLiteral("The downloaded file is not a speech model."));
            }
        }
        if (const std::optional<Error> failure = m_file->write(QByteArrayView(m_buffer.constData(), read)))
            return abortWith(failure->description);
        m_writtenBytes += read;
        reportProgress(m_writtenBytes, m_expectedBytes);
    }
}

void DownloadTracker::handleStall()
{
    if (m_hasCompleted || !m_reply)
        return;
    abortWith(QStringLiteral("No data arrived for %1 seconds; the download was stopped.")
                  .arg(QString::number(m_stallTimeout.count() / 1000.0)));
}

void DownloadTracker::handleQuiet()
{
    if (m_hasCompleted)
        return;
    m_progressHandler(DownloadState{m_writtenBytes, m_expectedBytes, std::nullopt});
}

void DownloadTracker::handleFinished()
{
    m_stallTimer->stop();
    if (m_hasCompleted)
        return;
    handleData(); // whatever is still buffered
    if (m_hasCompleted)
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool cutShort = error == QNetworkReply::RemoteHostClosedError && m_expectedBytes > m_writtenBytes;
    if (error != QNetworkReply::NoError && !cutShort)
        return fail(m_reply->errorString(), int(error));
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) // a redirect that led nowhere
        return fail(QStringLiteral("Server responded with %1").arg(status), status);
    if (const std::optional<Error> incomplete = checkComplete()) {
        cleanup();
        return deliver(*incomplete);
    }
    if (const std::optional<Error> failed = finalizeDownload()) {
        cleanup();
        return deliver(*failed);
    }
    deliver(m_finalDestination);
}

std::optional<Error> DownloadTracker::checkComplete() const
{
    if (m_expectedBytes >= 0 && m_writtenBytes != m_expectedBytes)
        return Error::failure(errorDomain, 1,
                              QStringLiteral("The download ended early: received %1 of %2 bytes.")
                                  .arg(m_writtenBytes)
                                  .arg(m_expectedBytes));
    if (m_writtenBytes == 0)
        return Error::failure(errorDomain, 2, QStringLiteral("The server sent an empty file."));
    if (m_header != ggmlMagic)
        return Error::failure(errorDomain, 3, QStringLiteral("The downloaded file is not a speech model."));
    // A body cut short in a way the transfer cannot see (a length header
    // smaller than the file, a connection closed early without one) still
    // ends inside the model's own structure.
    if (const std::optional<QString> problem = checkModelFile(m_partialDestination))
        return Error::failure(errorDomain, 4,
                              QStringLiteral("The downloaded file is not a complete speech model: %1.").arg(*problem));
    return std::nullopt;
}

void DownloadTracker::reportProgress(qint64 written, qint64 expected)
{
    if (m_lastProgressReport.isValid() && m_lastProgressReport.elapsed() < progressIntervalMs && written != expected)
        return;
    m_lastProgressReport.start();
    DownloadState state{written, expected, std::nullopt};
    const double elapsed = m_startDate.nsecsElapsed() / 1e9;
    if (elapsed > 0) {
        const double rate = written / elapsed;
        if (rate > 0)
            state.estimatedSecondsRemaining = (expected - written) / rate;
    }
    m_progressHandler(state);
}

std::optional<Error> DownloadTracker::finalizeDownload()
{
    // The commit renames over an older copy in one step: there is never a
    // moment with neither the old nor the new file.
    if (!m_file)
        return Error::failure(errorDomain, 0, systemErrorText(EBADF));
    if (const std::optional<Error> failure = m_file->commit())
        return Error::failure(errorDomain, 0, failure->description);
    return std::nullopt;
}

void DownloadTracker::cleanup()
{
    if (m_file)
        m_file->discard();
    QFile::remove(m_partialDestination);
}

void DownloadTracker::fail(const QString &description, int code)
{
    cleanup();
    deliver(Error::failure(errorDomain, code, description));
}

void DownloadTracker::abortWith(const QString &description, int code)
{
    // The outcome first: aborting makes Qt report a cancellation of its own at once.
    fail(description, code);
    if (m_reply)
        m_reply->abort();
}

void DownloadTracker::deliver(const Expected<QString> &result)
{
    if (m_hasCompleted)
        return;
    m_hasCompleted = true;
    if (m_stallTimer)
        m_stallTimer->stop();
    if (m_quietTimer)
        m_quietTimer->stop();
    m_completion(result);
    // Nothing more happens here: let the thread end and take this tracker with it.
    if (thread() != QCoreApplication::instance()->thread())
        thread()->quit();
}

} // namespace velnote
