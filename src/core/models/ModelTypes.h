#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace velnote
{

// One catalogue model. `fileName` is its name both on disk and on the server.
struct ModelInfo {
    QString id;
    QString name;
    QString description;
    QString fileName;
    QUrl downloadURL;
    bool operator==(const ModelInfo &) const = default;
};

// Progress of one download. `totalBytesExpected` is 0 before the response
// has arrived and -1 when the server announces no length.
struct DownloadState {
    qint64 bytesReceived = 0;
    qint64 totalBytesExpected = 0;
    std::optional<double> estimatedSecondsRemaining;
    bool operator==(const DownloadState &) const = default;
};

// The state of one model; the payload that matters depends on the case.
class ModelStatus {
public:
    enum class Kind { downloading, downloaded, failed, notDownloaded };

    ModelStatus() = default;
    static ModelStatus downloading(DownloadState state)
    {
        ModelStatus s(Kind::downloading);
        s.m_progress = state;
        return s;
    }
    static ModelStatus downloaded(QString file)
    {
        ModelStatus s(Kind::downloaded);
        s.m_file = std::move(file);
        return s;
    }
    static ModelStatus failed(QString message)
    {
        ModelStatus s(Kind::failed);
        s.m_message = std::move(message);
        return s;
    }
    static ModelStatus notDownloaded() { return ModelStatus(Kind::notDownloaded); }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // Payloads: the download's progress, the model file's path, the failure text.
    const DownloadState &progress() const { return m_progress; }
    const QString &file() const { return m_file; }
    const QString &message() const { return m_message; }

    bool operator==(const ModelStatus &) const = default;

private:
    explicit ModelStatus(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::notDownloaded;
    DownloadState m_progress;
    QString m_file;
    QString m_message;
};

} // namespace velnote
