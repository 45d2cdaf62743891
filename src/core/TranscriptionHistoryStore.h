#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace velnote
{

// Every saved transcription: the JSON index "transcription-history.json"
// (newest first) with the folders "transcripts" and "recordings" beside it.
// Lives on the main thread; every file operation runs synchronously there.
class TranscriptionHistoryStore : public QObject
{
    Q_OBJECT
public:
    // The app's one store, in <XDG data folder>/velnote, made on first use.
    static TranscriptionHistoryStore &shared();

    // A store in `storeFolder`: creates the folders, then loads the index.
    explicit TranscriptionHistoryStore(const QString &storeFolder, QObject *parent = nullptr);

    const QList<TranscriptionHistoryEntry> &entries() const { return m_entries; }
    // Text of the last failed load, add or delete; none after a success.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    QString historyURL() const { return m_historyURL; }
    QString transcriptsDirectory() const { return m_transcriptsDirectory; }
    QString recordingsDirectory() const { return m_recordingsDirectory; }

    // Replaces `entries` from the index file. On failure the entries stay as
    // they were, and the unreadable file is moved aside before the next save
    // instead of being overwritten.
    void load();

    // Writes the entry's .txt (and .srt, and a copy of the recording), puts
    // the entry first and saves the index. Blank text without a recording
    // path stores nothing. With `replaceExisting`, entries of the same source
    // label (or recording path) give way, but only once the new entry is
    // safely saved. Failures go to `errorMessage`.
    void add(const QString &text, const std::optional<QString> &srt, const QString &sourceLabel, const QString &model,
             const QString &language, bool diarization, const std::optional<QString> &recordingPath,
             bool replaceExisting);

    // Removes the entry and its files (only files inside the store's own
    // folders) and saves the index. An unknown id changes nothing.
    void deleteEntry(const QString &id);

    // "<ms since 1970>-<six hex digits of a fresh UUID>".
    static QString makeEntryId();
    // "whisper-output-" + a stamp made like the id, from its own clock
    // reading and UUID.
    static QString makeOutputBaseName();
    // Whether a's createdAt is strictly later than b's; unreadable dates
    // count as the distant past.
    static bool isNewer(const TranscriptionHistoryEntry &a, const TranscriptionHistoryEntry &b);

signals:
    // Emitted just before `entries` or `errorMessage` changes, so a handler
    // still sees the old value.
    void aboutToChange();
    void entriesChanged();
    void errorMessageChanged();

private:
    // The text of an index and where each entry's element lies in it, kept
    // from the last save so the next one only encodes what is new. One block
    // of text: an encoded copy of each entry on its own took more memory
    // than the entries.
    struct EncodedIndex {
        QList<TranscriptionHistoryEntry> entries; // shared with the list it was made of
        QByteArray text;
        struct Element {
            qsizetype offset;
            qsizetype size;
        };
        QList<Element> elements; // one per entry
    };
    // `entries` encoded, taking each element that `known` holds for an equal
    // entry from there; `sizeHint` bytes are set aside for the text first.
    static EncodedIndex encodeIndex(const QList<TranscriptionHistoryEntry> &entries, const EncodedIndex &known,
                                    qsizetype sizeHint);

    void ensureDirectories() const;
    void encodeInBackground();
    // Writes `entries` to the index atomically. An index that failed to load
    // is first moved aside; `keptAside` then names where it went.
    bool save(const QList<TranscriptionHistoryEntry> &entries, QString &why, QString &keptAside);
    bool keepUnreadableIndexAside(QString &why, QString &keptAside);
    // Writes the .txt, the .srt and the recording copy under one new base
    // name and records their paths in `entry`.
    bool writeFilesOf(TranscriptionHistoryEntry &entry, const std::optional<QString> &srt,
                      const std::optional<QString> &recordingPath, QString &why) const;
    void removeFilesOf(const TranscriptionHistoryEntry &entry) const;
    // False when the entries were already these.
    bool setEntries(const QList<TranscriptionHistoryEntry> &entries);
    void setErrorMessage(const std::optional<QString> &message);
    void reportSaved(const QString &keptAside);

    QList<TranscriptionHistoryEntry> m_entries;
    std::optional<QString> m_errorMessage;
    QString m_historyURL;
    QString m_transcriptsDirectory;
    QString m_recordingsDirectory;
    bool m_indexUnreadable = false;
    EncodedIndex m_encoded;
};

} // namespace velnote
