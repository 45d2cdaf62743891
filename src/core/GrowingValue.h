#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace velnote
{

// Says how a result handed out after a delivery relates to the one before,
// so a consumer need not compare them: two results with the same non-zero
// lineage agree on their first `stable` entries (characters or rows) —
// the smaller of the two stamps' figures. A zero lineage promises nothing.
struct GrowthStamp {
    quint64 lineage = 0;
    qsizetype stable = 0;

    // How many leading entries `next` certainly shares with the result
    // stamped `previous`.
    static qsizetype unchanged(const GrowthStamp &previous, const GrowthStamp &next)
    {
        if (next.lineage == 0 || next.lineage != previous.lineage)
            return 0;
        return std::min(previous.stable, next.stable);
    }
};

// Whether two texts are equal, at once when one was handed on as the other.
inline bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Whether `text` starts with all of `held`, known at once when both are
// versions of one GrowingText (or slices of them from one start): data that
// is shared is never written below the end of any version held. False when
// that cannot be told without comparing.
inline bool knownToExtend(const QString &text, const QString &held)
{
    return !held.isEmpty() && text.constData() == held.constData() && text.size() >= held.size();
}

// `length` characters of `text` from `position`, sharing its data instead of
// copying it: a line still being printed costs nothing however long it
// grows. Like every version a GrowingText hands out, such a text has no NUL
// after its last character: it is read by its size, as Qt's functions do.
QString sharedSlice(const QString &text, qsizetype position, qsizetype length);

// An append-only text handed out after every append (a run's output, the
// live transcript). Readers share its data, and an append writes only past
// the end of every version handed out, into room this object alone writes
// to: a version handed out never changes and is never copied. Only
// outgrowing the room copies the text, into room at least twice its size.
class GrowingText
{
public:
    GrowingText() = default;
    // A copy reads the same text and writes only into room of its own.
    GrowingText(const GrowingText &other) : m_text(other.m_text) {}
    GrowingText &operator=(const GrowingText &other);
    GrowingText(GrowingText &&other) noexcept;
    GrowingText &operator=(GrowingText &&other) noexcept;

    const QString &value() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    qsizetype size() const { return m_text.size(); }

    void append(QStringView piece);
    // Shortens it; the versions handed out keep their text.
    void truncate(qsizetype size);
    // Takes `text` as it is, sharing it.
    void assign(const QString &text);

private:
    QString m_text;
    // The block of m_text's data that this object allocated. Only it writes
    // there, and only past the end of m_text.
    const void *m_room = nullptr;
};

// An append-only list that is handed out after every append (the segments).
// Handing it out shares its data, so the next append would copy everything.
// Instead the version the caller let go of is kept and caught up with what
// it lacks, which costs only the new part.
template <typename Container> class GrowingValue
{
public:
    const Container &value() const { return m_current; }
    bool isEmpty() const { return m_current.isEmpty(); }

    template <typename Piece> void append(const Piece &piece)
    {
        makeAppendable();
        m_current.append(piece);
    }

private:
    void makeAppendable()
    {
        if (m_current.isDetached())
            return;
        if (!m_spare.isDetached()) {
            // Keep a hold on the caller's version: once dropped, it is ours to reuse.
            m_spare = m_current;
            m_current.detach();
            return;
        }
        // m_spare is an older version of the same value, unshared now.
        m_spare.append(m_current.sliced(m_spare.size()));
        std::swap(m_current, m_spare);
    }

    Container m_current;
    Container m_spare;
};

} // namespace velnote
