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

char32_t foldedAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}

// For each code unit that other units fold to, those others ("k" has "K"
// and the Kelvin sign), made once.
const QHash<char16_t, QVarLengthArray<char16_t, 4>> &foldedFrom()
{
    static const auto table = [] {
        QHash<char16_t, QVarLengthArray<char16_t, 4>> from;
        for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
            if (QChar::isSurrogate(unit))
                continue;
            const char32_t folded = QChar::toCaseFolded(unit);
            if (folded != unit && folded <= 0xFFFF)
                from[char16_t(folded)].append(char16_t(unit));
        }
        return from;
    }();
    return table;
}

} // namespace

FoldedQuery::FoldedQuery(const QString &folded) : m_folded(folded)
{
    if (m_folded.isEmpty() || m_folded.front().isSurrogate())
        return;
    const char16_t first = m_folded.front().unicode();
    m_starts.append(first);
    const QVarLengthArray<char16_t, 4> others = foldedFrom().value(first);
    m_starts.append(others.constData(), others.size());
}

bool FoldedQuery::isFoundIn(QStringView text) const
{
    if (m_starts.isEmpty()) // a query that starts outside the basic plane
        return text.toString().toCaseFolded().contains(m_folded);
    // Each unit that may start a match is looked for with Qt's vectorised
    // search for one character, the query's own (the commonest) first.
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *end = begin + text.size();
    for (const char16_t start : m_starts) {
        for (qsizetype at = text.indexOf(QChar(start)); at >= 0; at = text.indexOf(QChar(start), at + 1)) {
            if (matchesAt(begin + at, end))
                return true;
        }
    }
    return false;
}

bool FoldedQuery::matchesAt(const char16_t *position, const char16_t *end) const
{
    // The first units match; the rest is compared a code point at a time,
    // as toCaseFolded() folds a surrogate pair as one.
    const char16_t *query = reinterpret_cast<const char16_t *>(m_folded.utf16()) + 1;
    const char16_t *queryEnd = query - 1 + m_folded.size();
    const auto next = [](const char16_t *&at, const char16_t *stop) -> char32_t {
        if (QChar::isHighSurrogate(*at) && at + 1 < stop && QChar::isLowSurrogate(at[1])) {
            at += 2;
            return QChar::surrogateToUcs4(at[-2], at[-1]);
        }
        return *at++;
    };
    for (++position; query < queryEnd;) {
        if (position == end)
            return false;
        const char32_t folded = *position < 0x80 ? foldedAscii(*position++) : QChar::toCaseFolded(next(position, end));
        if (folded != next(query, queryEnd))
            return false;
    }
    return true;
}

const TranscriptionHistoryEntry &HistoryListModel::entry(int row) const
{
    if (m_done < 0 || row < m_done)
        return m_entries[row];
    return m_old[m_oldFirst + row - m_done];
}

bool HistoryListModel::matches(int row, const FoldedQuery &query) const
{
    const TranscriptionHistoryEntry &e = entry(row);
    return query.isFoundIn(e.text) || query.isFoundIn(e.sourceLabel) || query.isFoundIn(e.model);
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_done < 0 ? m_entries.size() : m_done + m_old.size() - m_oldFirst);
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Made on each call: only the rows in view are asked, and a few texts
    // per row repainted cost less than keeping them for every entry.
    const TranscriptionHistoryEntry &row = entry(index.row());
    switch (role) {
    case idRole:
        return row.id;
    case nameRole:
    case Qt::AccessibleTextRole: // read by screen readers and by tests
        return entryDisplayName(row);
    case dateRole:
        return entryDisplayDate(row, HistoryDateStyle::row);
    case previewRole:
        return entryPreviewLine(row);
    case modelRole:
        return row.model;
    case languageRole:
        return row.language.isEmpty() ? QStringLiteral("auto") : row.language;
    default:
        return {};
    }
}

HistoryListModel::Span HistoryListModel::changedSpan(const QList<TranscriptionHistoryEntry> &entries,
                                                     const std::optional<HistoryEntriesChange> &change) const
{
    if (change && change->leadsFrom(m_entries, entries))
        return {change->first, change->oldEnd, change->newEnd};
    // A save or a delete leaves the rows at both ends as they were: only
    // those between are looked up by id.
    const qsizetype oldSize = m_entries.size();
    const qsizetype newSize = entries.size();
    qsizetype first = 0;
    while (first < oldSize && first < newSize && m_entries.at(first) == entries[first])
        ++first;
    qsizetype last = 0;
    while (last < oldSize - first && last < newSize - first &&
           m_entries.at(oldSize - 1 - last) == entries[newSize - 1 - last])
        ++last;
    return {first, oldSize - last, newSize - last};
}

void HistoryListModel::setEntries(const QList<TranscriptionHistoryEntry> &entries,
                                  const std::optional<HistoryEntriesChange> &change,
                                  std::optional<HistoryRowIndex> *index)
{
    const qsizetype oldSize = m_entries.size();
    const Span span = changedSpan(entries, change);
    if (span.first == span.oldEnd && span.first == span.newEnd) {
        m_entries = entries; // equal, and from now on shared with the store's
        return;
    }
    QHash<QString, qsizetype> incoming;
    // Into an empty list (the history just read), one reset costs less than
    // inserting all the rows: there is no selection or scroll to keep.
    if (oldSize > 0) {
        incoming.reserve(span.newEnd - span.first);
        for (qsizetype i = span.first; i < span.newEnd; ++i)
            incoming.insert(entries[i].id, i);
    }
    if (oldSize > 0 && canFollow(entries, span, incoming)) {
        const QList<TranscriptionHistoryEntry> old = m_entries;
        follow(entries, span, incoming);
        reindexIds(old, span, incoming);
    } else {
        beginResetModel();
        m_entries = entries;
        endResetModel();
        if (index && *index && (*index)->rows == entries.size()) {
            m_index = std::move(**index);
            index->reset();
        } else {
            m_index = HistoryRowIndex::of(m_entries);
        }
    }
}

int HistoryListModel::rowOf(const QString &id) const
{
    const auto found = m_index.rowFromEnd.constFind(id);
    return found == m_index.rowFromEnd.cend() ? -1 : int(m_index.rows - 1 - *found);
}

int HistoryListModel::rowOf(const TranscriptionHistoryEntry &entry) const
{
    const int row = rowOf(entry.id);
    if (row < 0 || m_index.uniqueIds || m_entries.at(row) == entry)
        return row;
    for (qsizetype other = row + 1; other < m_entries.size(); ++other) {
        if (m_entries.at(other) == entry)
            return int(other);
    }
    return row;
}

bool HistoryListModel::isKept(const QString &id, const Span &span) const
{
    const int row = rowOf(id);
    return row >= span.first && row < span.oldEnd;
}

bool HistoryListModel::canFollow(const QList<TranscriptionHistoryEntry> &entries, const Span &span,
                                 const QHash<QString, qsizetype> &incoming) const
{
    if (!m_index.uniqueIds || incoming.size() != span.newEnd - span.first)
        return false;
    int runs = 0;
    qsizetype lastKept = -1;
    bool removing = false;
    for (qsizetype row = span.first; row < span.oldEnd; ++row) {
        const qsizetype position = incoming.value(m_entries.at(row).id, -1);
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
    // Down the span: gone rows are removed, new entries inserted, kept ones
    // stepped over. The rows are never copied: those above the step are the
    // new list's, the rest the old list's.
    m_old = std::exchange(m_entries, entries);
    m_done = span.first;
    m_oldFirst = span.first;
    const auto gone = [&](qsizetype oldRow) { return oldRow < span.oldEnd && !incoming.contains(m_old.at(oldRow).id); };
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    while (m_done < span.newEnd || m_oldFirst < span.oldEnd) {
        if (gone(m_oldFirst)) {
            qsizetype end = m_oldFirst;
            while (gone(end))
                ++end;
            beginRemoveRows({}, int(m_done), int(m_done + end - m_oldFirst - 1));
            m_oldFirst = end;
            endRemoveRows();
        } else if (!isKept(entries[m_done].id, span)) {
            qsizetype end = m_done;
            while (end < span.newEnd && !isKept(entries[end].id, span))
                ++end;
            beginInsertRows({}, int(m_done), int(end - 1));
            m_done = end;
            endInsertRows();
        } else {
            // Kept rows come in the same order on both sides.
            if (m_old.at(m_oldFirst) != entries[m_done]) {
                firstChanged = firstChanged < 0 ? m_done : firstChanged;
                lastChanged = m_done;
            }
            ++m_done;
            ++m_oldFirst;
        }
    }
    m_old = {}; // not clear(), which keeps the room
    m_done = -1;
    if (firstChanged >= 0)
        emit dataChanged(index(int(firstChanged)), index(int(lastChanged)));
}

void HistoryListModel::reindexIds(const QList<TranscriptionHistoryEntry> &old, const Span &span,
                                  const QHash<QString, qsizetype> &incoming)
{
    // follow() ran only with unique ids: every id has one row.
    const qsizetype newSize = m_entries.size();
    for (qsizetype row = span.first; row < span.oldEnd; ++row) {
        if (!incoming.contains(old.at(row).id))
            m_index.rowFromEnd.remove(old.at(row).id);
    }
    for (qsizetype row = span.first; row < span.newEnd; ++row) {
        const QString &id = m_entries.at(row).id;
        const auto at = m_index.rowFromEnd.find(id);
        if (at == m_index.rowFromEnd.end()) {
            m_index.rowFromEnd.insert(id, newSize - 1 - row);
        } else if (isKept(id, span)) {
            *at = newSize - 1 - row;
        } else {
            // A new entry with the id of one above or below the span.
            m_index = HistoryRowIndex::of(m_entries);
            return;
        }
    }
    // The rows below the span keep their count from the end; those above
    // it move by what the span grew or shrank by.
    if (newSize != old.size()) {
        for (qsizetype row = 0; row < span.first; ++row)
            m_index.rowFromEnd[m_entries.at(row).id] = newSize - 1 - row;
    }
    m_index.rows = newSize;
}

HistorySearchFilter::HistorySearchFilter(HistoryListModel *entries, QObject *parent)
    : QSortFilterProxyModel(parent), m_entries(entries)
{
    setSourceModel(entries);
}

void HistorySearchFilter::setSearchText(const QString &searchText)
{
    const FoldedQuery query(searchText.trimmed().toCaseFolded());
    if (query.text() == m_query.text())
        return;
    if (query.isEmpty()) {
        // Every row, shown by the entries' model: the mapping is let go
        // until the next search.
        m_query = query;
        m_answers = {};
        invalidate();
        return;
    }
    // A longer search finds nothing the shorter one missed: only the rows
    // shown are searched again.
    const bool narrows = !m_query.isEmpty() && query.text().contains(m_query.text());
    const int rows = m_entries->rowCount();
    m_answers.resize(rows);
    int runs = 0;
    bool changing = false;
    for (int row = 0; row < rows; ++row) {
        const bool shown = mapFromSource(m_entries->index(row)).isValid();
        const bool accepted = (shown || !narrows) && (query.isEmpty() || m_entries->matches(row, query));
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
    return m_query.isEmpty() || m_entries->matches(sourceRow, m_query);
}

QAbstractItemModel *HistorySearchFilter::shownRows()
{
    return isSearching() ? static_cast<QAbstractItemModel *>(this) : m_entries;
}

int HistorySearchFilter::shownRowCount() const
{
    return isSearching() ? rowCount() : m_entries->rowCount();
}

const TranscriptionHistoryEntry &HistorySearchFilter::entry(int row) const
{
    return m_entries->entry(isSearching() ? mapToSource(index(row, 0)).row() : row);
}

int HistorySearchFilter::rowOf(const TranscriptionHistoryEntry &entry) const
{
    const int sourceRow = m_entries->rowOf(entry);
    if (sourceRow < 0 || !isSearching())
        return sourceRow;
    return mapFromSource(m_entries->index(sourceRow)).row();
}

int HistorySearchFilter::selectionRow(const std::optional<TranscriptionHistoryEntry> &entry) const
{
    const int row = entry ? rowOf(*entry) : -1;
    if (row >= 0)
        return row;
    return shownRowCount() > 0 ? 0 : -1;
}

} // namespace velnote
