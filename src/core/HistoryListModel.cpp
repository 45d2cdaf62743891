#include "core/HistoryListModel.h"

#include "core/HistoryEntryInfo.h"

#include <QScopedValueRollback>

namespace velnote
{

namespace
{

// Beyond this many runs of rows to remove or insert, one reset costs less
// than the signals: every run makes the views and proxies walk their rows.
constexpr int maxRunsToFollow = 64;

} // namespace

bool HistoryListModel::SearchKey::matches(const QString &query) const
{
    return text.contains(query) || sourceLabel.contains(query) || model.contains(query);
}

HistoryListModel::RowPointer HistoryListModel::makeRow(const TranscriptionHistoryEntry &entry)
{
    return std::make_shared<const Row>(Row{entry, entryDisplayName(entry),
                                           entryDisplayDate(entry, HistoryDateStyle::row), entryPreviewLine(entry),
                                           entry.language.isEmpty() ? QStringLiteral("auto") : entry.language});
}

HistoryListModel::SearchKey HistoryListModel::makeKey(const TranscriptionHistoryEntry &entry)
{
    return {entry.text.toCaseFolded(), entry.sourceLabel.toCaseFolded(), entry.model.toCaseFolded()};
}

void HistoryListModel::setRow(qsizetype row, const TranscriptionHistoryEntry &entry)
{
    m_rows[row] = makeRow(entry);
    m_keys[row] = makeKey(entry);
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = *m_rows[index.row()];
    switch (role) {
    case idRole:
        return row.entry.id;
    case nameRole:
    case Qt::AccessibleTextRole: // read by screen readers and by tests
        return row.name;
    case dateRole:
        return row.date;
    case previewRole:
        return row.preview;
    case modelRole:
        return row.entry.model;
    case languageRole:
        return row.language;
    default:
        return {};
    }
}

void HistoryListModel::setEntries(const QList<TranscriptionHistoryEntry> &entries)
{
    // A save or a delete leaves the rows at both ends as they were: only
    // those between are looked up by id.
    const qsizetype oldSize = m_rows.size();
    const qsizetype newSize = entries.size();
    qsizetype first = 0;
    while (first < oldSize && first < newSize && m_rows[first]->entry == entries[first])
        ++first;
    qsizetype last = 0;
    while (last < oldSize - first && last < newSize - first &&
           m_rows[oldSize - 1 - last]->entry == entries[newSize - 1 - last])
        ++last;
    const Span span{first, oldSize - last, newSize - last};
    if (span.first == span.oldEnd && span.first == span.newEnd)
        return;
    QHash<QString, qsizetype> incoming;
    incoming.reserve(span.newEnd - span.first);
    for (qsizetype i = span.first; i < span.newEnd; ++i)
        incoming.insert(entries[i].id, i);
    if (canFollow(entries, span, incoming))
        follow(entries, span, incoming);
    else
        replaceAll(entries);
    indexIds();
}

bool HistoryListModel::isKept(const QString &id, const Span &span) const
{
    const int row = rowOf(id);
    return row >= span.first && row < span.oldEnd;
}

bool HistoryListModel::canFollow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                                 const QHash<QString, qsizetype> &incoming) const
{
    if (!m_uniqueIds || incoming.size() != span.newEnd - span.first)
        return false;
    int runs = 0;
    qsizetype lastKept = -1;
    bool removing = false;
    for (qsizetype row = span.first; row < span.oldEnd; ++row) {
        const qsizetype position = incoming.value(m_rows[row]->entry.id, -1);
        if (position < 0) {
            runs += removing ? 0 : 1;
            removing = true;
            continue;
        }
        removing = false;
        if (position < lastKept)
            return false; // the kept entries changed their order
        lastKept = position;
    }
    bool inserting = false;
    for (qsizetype i = span.first; i < span.newEnd; ++i) {
        const bool added = !isKept(entries[i].id, span);
        runs += added && !inserting ? 1 : 0;
        inserting = added;
    }
    return runs <= maxRunsToFollow;
}

void HistoryListModel::follow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                              const QHash<QString, qsizetype> &incoming)
{
    // Gone entries first, from the bottom up, so the rows above stay put.
    for (qsizetype row = span.oldEnd - 1; row >= span.first;) {
        if (incoming.contains(m_rows[row]->entry.id)) {
            --row;
            continue;
        }
        const qsizetype last = row;
        while (row >= span.first && !incoming.contains(m_rows[row]->entry.id))
            --row;
        beginRemoveRows({}, int(row + 1), int(last));
        m_rows.remove(row + 1, last - row);
        m_keys.remove(row + 1, last - row);
        endRemoveRows();
    }
    // The rows left are the kept entries in their new order: new entries go
    // between them, changed ones are made again.
    qsizetype row = span.first;
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    for (qsizetype i = span.first; i < span.newEnd;) {
        if (isKept(entries[i].id, span)) {
            if (m_rows[row]->entry != entries[i]) {
                setRow(row, entries[i]);
                firstChanged = firstChanged < 0 ? row : firstChanged;
                lastChanged = row;
            }
            ++row;
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < span.newEnd && !isKept(entries[end].id, span))
            ++end;
        beginInsertRows({}, int(row), int(row + end - i - 1));
        m_rows.insert(row, end - i, nullptr);
        m_keys.insert(row, end - i, {});
        for (; i < end; ++i)
            setRow(row++, entries[i]);
        endInsertRows();
    }
    if (firstChanged >= 0)
        emit dataChanged(index(int(firstChanged)), index(int(lastChanged)));
}

void HistoryListModel::replaceAll(const QList<TranscriptionHistoryEntry> &entries)
{
    beginResetModel();
    QList<RowPointer> rows;
    rows.reserve(entries.size());
    QList<SearchKey> keys;
    keys.reserve(entries.size());
    for (const TranscriptionHistoryEntry &entry : entries) {
        const int known = rowOf(entry.id);
        const bool same = known >= 0 && m_rows[known]->entry == entry;
        rows.append(same ? m_rows[known] : makeRow(entry));
        keys.append(same ? m_keys[known] : makeKey(entry));
    }
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    endResetModel();
}

void HistoryListModel::indexIds()
{
    m_rowById.clear();
    m_rowById.reserve(m_rows.size());
    m_uniqueIds = true;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rowById.contains(m_rows[row]->entry.id))
            m_uniqueIds = false;
        else
            m_rowById.insert(m_rows[row]->entry.id, row);
    }
}

HistorySearchFilter::HistorySearchFilter(HistoryListModel *entries, QObject *parent)
    : QSortFilterProxyModel(parent), m_entries(entries)
{
    setSourceModel(entries);
}

void HistorySearchFilter::setSearchText(const QString &searchText)
{
    const QString query = searchText.trimmed().toCaseFolded();
    if (query == m_query)
        return;
    // A longer search finds nothing the shorter one missed: only the rows
    // shown are searched again.
    const bool narrows = !m_query.isEmpty() && query.contains(m_query);
    const int rows = m_entries->rowCount();
    m_answers.resize(rows);
    int runs = 0;
    bool changing = false;
    for (int row = 0; row < rows; ++row) {
        const bool shown = mapFromSource(m_entries->index(row)).isValid();
        const bool accepted = (shown || !narrows) && (query.isEmpty() || m_entries->searchKey(row).matches(query));
        m_answers[row] = accepted;
        runs += accepted != shown && !changing ? 1 : 0;
        changing = accepted != shown;
    }
    m_query = query;
    if (runs == 0)
        return; // the same rows: nothing for the proxy or the views to do
    const QScopedValueRollback answering(m_answering, true);
    if (runs <= maxRunsToFollow) {
        // Rows that still match keep their place, and the views their selection.
        invalidateRowsFilter();
    } else {
        // Past so many runs of rows coming or going, one new layout costs
        // less: every run makes the views walk their rows. The selected row
        // stays selected here too while it matches.
        invalidate();
        rowCount(); // the proxy reads the answers now, while they are there
    }
}

bool HistorySearchFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent);
    if (m_answering)
        return m_answers[sourceRow];
    return m_query.isEmpty() || m_entries->searchKey(sourceRow).matches(m_query);
}

const TranscriptionHistoryEntry &HistorySearchFilter::entry(int row) const
{
    return m_entries->entry(mapToSource(index(row, 0)).row());
}

int HistorySearchFilter::rowOf(const QString &id) const
{
    const int sourceRow = m_entries->rowOf(id);
    return sourceRow < 0 ? -1 : mapFromSource(m_entries->index(sourceRow)).row();
}

int HistorySearchFilter::selectionRow(const std::optional<QString> &id) const
{
    const int row = id ? rowOf(*id) : -1;
    if (row >= 0)
        return row;
    return rowCount() > 0 ? 0 : -1;
}

} // namespace velnote
