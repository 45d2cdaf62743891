#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>

#include <memory>
#include <optional>

namespace velnote
{

// The history's entries as list rows, in the store's order. Each row keeps
// what it shows and its search key, made when its entry arrives; a change of
// the entries moves only the rows that differ, so views keep their selection
// and scroll position across an add or a delete.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole, nameRole, dateRole, previewRole, modelRole, languageRole };

    // The fields a search looks in, case-folded.
    struct SearchKey {
        QString text;
        QString sourceLabel;
        QString model;
        // `query` trimmed and case-folded, not blank.
        bool matches(const QString &query) const;
    };

    using QAbstractListModel::QAbstractListModel;

    // Inserts, removes and updates rows to match `entries`; rows of unchanged
    // entries stay as they are. Entries in a new order reset the model.
    void setEntries(const QList<TranscriptionHistoryEntry> &entries);

    const TranscriptionHistoryEntry &entry(int row) const { return m_rows[row]->entry; }
    const SearchKey &searchKey(int row) const { return m_keys[row]; }
    // The first row of the entry with `id`; -1 when there is none.
    int rowOf(const QString &id) const { return m_rowById.value(id, -1); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Row {
        TranscriptionHistoryEntry entry;
        QString name;
        QString date;
        QString preview;
        QString language;
    };
    // Rows are shared and never changed: a save moves pointers, not rows.
    using RowPointer = std::shared_ptr<const Row>;
    static RowPointer makeRow(const TranscriptionHistoryEntry &entry);
    static SearchKey makeKey(const TranscriptionHistoryEntry &entry);
    void setRow(qsizetype row, const TranscriptionHistoryEntry &entry);

    // The rows [first, oldEnd) give way to entries [first, newEnd); the rows
    // around them stay.
    struct Span {
        qsizetype first;
        qsizetype oldEnd;
        qsizetype newEnd;
    };
    // Whether the span's rows can follow its entries by removals and
    // insertions alone, few enough to be cheaper than a reset.
    bool canFollow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                   const QHash<QString, qsizetype> &incoming) const;
    void follow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                const QHash<QString, qsizetype> &incoming);
    bool isKept(const QString &id, const Span &span) const;
    void replaceAll(const QList<TranscriptionHistoryEntry> &entries);
    void indexIds();

    QList<RowPointer> m_rows;
    // The rows' keys side by side, as a search reads them one after another.
    QList<SearchKey> m_keys;
    QHash<QString, int> m_rowById; // first row of each id
    bool m_uniqueIds = true;
};

// The rows of a HistoryListModel whose text, source label or model holds the
// search (case-insensitive), in the model's order; every row for a blank
// search. The same result as filteredEntries().
class HistorySearchFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit HistorySearchFilter(HistoryListModel *entries, QObject *parent = nullptr);

    void setSearchText(const QString &searchText);

    const TranscriptionHistoryEntry &entry(int row) const;
    // The shown row of the entry with `id`; -1 when it is not shown.
    int rowOf(const QString &id) const;
    // The row a selection of `id` shows: its own while it is shown, else the
    // first row; -1 when no row is shown.
    int selectionRow(const std::optional<QString> &id) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    HistoryListModel *m_entries;
    QString m_query; // trimmed and case-folded
    // While a new search is applied: the answer for each row of `m_entries`,
    // worked out once by setSearchText().
    QList<bool> m_answers;
    bool m_answering = false;
};

} // namespace velnote
