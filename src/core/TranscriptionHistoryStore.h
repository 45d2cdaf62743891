#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace velnote
{

// Every saved transcription: the JSON index "transcription-history.json"
// (newest first) with the folders "transcripts" and "recordings" beside it.
// Lives on the main thread, but touches no file there: reading the index,
// writing an entry's files and the index, and removing files run on a thread
// of the store's own, one after the other in the order they were asked for,
// and their results reach `entries` and `errorMessage` back on the main
// thread in that order.
class TranscriptionHistoryStore : public QObject
{
    Q_OBJECT
public:
    // What an add reports once its files and the index are on disk (none) or
    // could not be written (the text also given to `errorMessage`). Called on
    // the main thread, after `entries` show the outcome.
    using Completion = std::function<void(const std::optional<QString> &failure)>;

    // When a store starts on its files: at once, or once startWork() is
    // called; what is asked of it before then waits its turn.
    enum class Start { now, whenAsked };

    // The app's one store, in <XDG data folder>/velnote, made on first use.
    static TranscriptionHistoryStore &shared();
    // How the store shared() makes will start; before its first use.
    static void setSharedStart(Start start);

    // A store in `storeFolder`: creates the folders and reads the index in
    // the background; `loaded` tells when the entries are there. Destroying
    // it waits for what was asked of it.
    explicit TranscriptionHistoryStore(const QString &storeFolder, QObject *parent = nullptr, Start start = Start::now);

    // Starts what was asked of a store made to start when asked (a second
    // call does nothing).
    void startWork();
    ~TranscriptionHistoryStore() override;

    const QList<TranscriptionHistoryEntry> &entries() const { return m_entries; }
    // Text of the last failed load, add or delete; none after a success.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // While `entriesChanged` is emitted: how `entries` came from the list
    // before them, when the store knows it; none otherwise.
    const std::optional<HistoryEntriesChange> &lastChange() const { return m_lastChange; }
    // While `entriesChanged` is emitted for a list just read: the rows of its
    // ids, made on the store's thread, for whoever follows the entries to
    // take (HistoryListModel::setEntries) rather than index a long list on
    // the window's thread. What nobody takes is let go on the store's thread.
    std::optional<HistoryRowIndex> &readRowIndex() { return m_readRowIndex; }
    // Whether the index has been read once (or found missing or unreadable).
    bool isLoaded() const { return m_loaded; }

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
    // safely saved. Failures go to `errorMessage` and to `done`.
    void add(const QString &text, const std::optional<QString> &srt, const QString &sourceLabel, const QString &model,
             const QString &language, bool diarization, const std::optional<QString> &recordingPath,
             bool replaceExisting, Completion done = {});

    // Removes the entry from `entries` at once, then its files (only files
    // inside the store's own folders, and none another entry names), and
    // saves the index. The entry is the one equal to `entry`, else the one
    // with its id, which it may have been before a change; another entry of
    // the same id (an index merged by hand) stays. An entry not there
    // changes nothing.
    void deleteEntry(const TranscriptionHistoryEntry &entry);

    // Waits until everything asked of the store so far is done and shown in
    // `entries` and `errorMessage`, at most `timeoutMs`; false when time ran
    // out first. For the end of the app and for tests: the window does not
    // answer meanwhile. Starts the store's work when it waited to be asked.
    bool finishPendingWork(int timeoutMs);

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
    // Once, when the first read of the index has reached `entries`.
    void loaded();

private:
    class Files;
    struct Outcome;
    struct Mailbox;

    // Runs `work` on the store's thread after everything asked before it;
    // the outcome it returns is applied on the main thread.
    void enqueue(std::function<Outcome(Files &)> work);
    void applyOutcomes();
    void apply(Outcome &outcome);
    // False when the entries were already these. With `change`, known to
    // lead from the entries shown to these, the lists are not compared.
    bool setEntries(QList<TranscriptionHistoryEntry> entries, std::optional<HistoryEntriesChange> change = {},
                    std::optional<HistoryRowIndex> rowIndex = {});
    // Lets go of a list on the store's thread: freeing a long one is work
    // the window should not wait for.
    void releaseOnStoreThread(QList<TranscriptionHistoryEntry> entries, std::optional<HistoryEntriesChange> change,
                              std::optional<HistoryRowIndex> rowIndex);
    void setErrorMessage(const std::optional<QString> &message);

    QList<TranscriptionHistoryEntry> m_entries;
    std::optional<HistoryEntriesChange> m_lastChange;
    std::optional<HistoryRowIndex> m_readRowIndex;
    std::optional<QString> m_errorMessage;
    bool m_loaded = false;
    // Until startWork(): the jobs asked for, in order.
    bool m_held = false;
    QList<std::function<void()>> m_heldJobs;
    int m_pending = 0; // jobs whose outcome has not been applied yet
    // Deleted here but not yet in an index the store's thread has written:
    // kept out of the lists it sends back meanwhile.
    QList<TranscriptionHistoryEntry> m_deleting;
    QString m_historyURL;
    QString m_transcriptsDirectory;
    QString m_recordingsDirectory;
    std::shared_ptr<Files> m_files;
    std::shared_ptr<Mailbox> m_mailbox;
    QThreadPool *m_thread;
};

} // namespace velnote
