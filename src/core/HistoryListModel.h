#pragma once

#include "core/TranscriptionHistoryEntry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVarLengthArray>

#include <optional>

namespace velnote
{

// A trimmed, case-folded search looked for in texts as they are, so no
// folded copy of every entry is kept: such copies took more memory than the
// history itself. Finds what `text.toCaseFolded().contains(query)` finds.
class FoldedQuery
{
public:
    explicit FoldedQuery(const QString &folded = {});

    bool isEmpty() const { return m_folded.isEmpty(); }
    const QString &text() const { return m_folded; }
    bool isFoundIn(QStringView text) const;

private:
    bool matchesAt(const char16_t *position, const char16_t *end) const;

    QString m_folded;
    // Every code unit that folds to the query's first one.
    QVarLengthArray<char16_t, 4> m_starts;
};

// The history's entries as list rows, in the store's order. The rows are the
// store's own list, shared rather than copied, and what a row shows is made
// when it is painted; a change of the entries moves only the rows that
// differ, so views keep their selection and scroll position across an add or
// a delete.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole, nameRole, dateRole, previewRole, modelRole, languageRole };

    using QAbstractListModel::QAbstractListModel;

    // Inserts, removes and updates rows to match `entries`; rows of unchanged
    // entries stay as they are. Entries in a new order reset the model. A
    // `change` that leads from the rows shown spares comparing the lists:
    // only the rows it spans are looked at.
    // When the rows are reset, an `index` made for `entries` is taken from
    // there instead of indexing them here.
    void setEntries(const QList<TranscriptionHistoryEntry> &entries,
                    const std::optional<HistoryEntriesChange> &change = std::nullopt,
                    std::optional<HistoryRowIndex> *index = nullptr);

    const TranscriptionHistoryEntry &entry(int row) const;
    // Whether the row's text, source label or model holds `query`.
    bool matches(int row, const FoldedQuery &query) const;
    // The first row of the entry with `id`; -1 when there is none.
    int rowOf(const QString &id) const;
    // The row of `entry`: the first of its id, but where an index merged by
    // hand holds the id twice, the row equal to it while there is one.
    int rowOf(const TranscriptionHistoryEntry &entry) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // The rows [first, oldEnd) give way to entries [first, newEnd); the rows
    // around them stay.
    struct Span {
        qsizetype first;
        qsizetype oldEnd;
        qsizetype newEnd;
    };
    // The rows that differ between the rows shown and `entries`.
    Span changedSpan(const QList<TranscriptionHistoryEntry> &entries,
                     const std::optional<HistoryEntriesChange> &change) const;
    // Whether the span's rows can follow its entries by removals and
    // insertions alone, few enough to be cheaper than a reset.
    bool canFollow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                   const QHash<QString, qsizetype> &incoming) const;
    void follow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                const QHash<QString, qsizetype> &incoming);
    bool isKept(const QString &id, const Span &span) const;
    // Brings the index of ids from `old` to `m_entries` after a follow():
    // only the rows above the span and those in it are touched.
    void reindexIds(const QList<TranscriptionHistoryEntry> &old, const Span &span,
                    const QHash<QString, qsizetype> &incoming);

    // The store's list itself: read only through const access, so it is
    // never copied.
    QList<TranscriptionHistoryEntry> m_entries;
    // While follow() works down the rows: the rows above `m_done` are already
    // `m_entries`' first ones, those from there on are still the old rows
    // from `m_oldFirst` on.
    QList<TranscriptionHistoryEntry> m_old;
    qsizetype m_done = -1;
    qsizetype m_oldFirst = 0;
    // Counted from the last row up, so the index does not have to be made
    // anew for each save.
    HistoryRowIndex m_index;
};

// The rows of a HistoryListModel whose text, source label or model holds the
// search (case-insensitive), in the model's order; every row for a blank
// search. The same result as filteredEntries().
// While the search is blank the entries' own model is the one to show
// (shownRows()): the filter then maps no rows, which for a long history cost
// as much as listing it, and a view over it asked the filter for every row.
class HistorySearchFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit HistorySearchFilter(HistoryListModel *entries, QObject *parent = nullptr);

    void setSearchText(const QString &searchText);
    bool isSearching() const { return !m_query.isEmpty(); }
    // The rows the search lets through: the entries' model itself for a
    // blank search, else this filter. Rows below count in it.
    QAbstractItemModel *shownRows();
    int shownRowCount() const;

    const TranscriptionHistoryEntry &entry(int row) const;
    // The shown row of `entry` (HistoryListModel::rowOf); -1 when it is not
    // shown.
    int rowOf(const TranscriptionHistoryEntry &entry) const;
    // The row a selection of `entry` shows: its own while it is shown, else
    // the first row; -1 when no row is shown.
    int selectionRow(const std::optional<TranscriptionHistoryEntry> &entry) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    HistoryListModel *m_entries;
    FoldedQuery m_query;
    // While a new search is applied: the answer for each row of `m_entries`,
    // worked out once by setSearchText().
    QList<bool> m_answers;
    bool m_answering = false;
};

} // namespace velnote
