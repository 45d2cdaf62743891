#include "core/GrowingValue.h"

#include <algorithm>

namespace velnote
{

QString sharedSlice(const QString &text, qsizetype position, qsizetype length)
{
    Q_ASSERT(position >= 0 && length >= 0 && position + length <= text.size());
    if (position == 0 && length == text.size())
        return text;
    if (length == 0)
        return QString();
    QString slice = text;
    QString::DataPointer &data = slice.data_ptr();
    // Text that Qt does not own (fromRawData) has no block to share.
    if (!data.d_ptr())
        return text.mid(position, length);
    data.setBegin(data.data() + position);
    data.size = length;
    return slice;
}

GrowingText &GrowingText::operator=(const GrowingText &other)
{
    m_text = other.m_text;
    m_room = nullptr;
    return *this;
}

GrowingText::GrowingText(GrowingText &&other) noexcept
    : m_text(std::move(other.m_text)), m_room(std::exchange(other.m_room, nullptr))
{
}

GrowingText &GrowingText::operator=(GrowingText &&other) noexcept
{
    m_text = std::move(other.m_text);
    m_room = std::exchange(other.m_room, nullptr);
    return *this;
}

void GrowingText::append(QStringView piece)
{
    if (piece.isEmpty())
        return;
    QString::DataPointer *data = &m_text.data_ptr();
    // The text outgrown stays alive until the piece, which may lie in it, is copied.
    QString outgrown;
    if (data->d_ptr() != m_room || data->freeSpaceAtEnd() < piece.size()) {
        // The room outgrown lives on until every reader has moved on (the
        // GUI thread holds the last delivery while it reads the next), so
        // a move briefly doubles the text. Room that is never written takes
        // address space but no memory: a text past a million characters (a
        // long run's output) gets room for 64M more at once and seldom moves.
        constexpr qsizetype longText = 1 << 20;
        constexpr qsizetype longTextRoom = 1 << 26;
        const qsizetype needed = m_text.size() + piece.size();
        const qsizetype more = needed < longText ? needed : std::max(needed, longTextRoom);
        QString room;
        room.reserve(std::max<qsizetype>(needed + more, 64));
        room.append(QStringView(m_text));
        outgrown = std::exchange(m_text, std::move(room));
        data = &m_text.data_ptr();
        m_room = data->d_ptr();
    }
    // Past the end of every version handed out: none of them sees it. Qt
    // keeps one character beyond the capacity for the NUL.
    char16_t *end = data->data() + data->size;
    std::copy(piece.utf16(), piece.utf16() + piece.size(), end);
    end[piece.size()] = u'\0';
    data->size += piece.size();
}

void GrowingText::truncate(qsizetype size)
{
    if (size >= m_text.size())
        return;
    if (m_text.data_ptr().d_ptr() == m_room && m_text.isDetached()) {
        m_text.truncate(size);
        return;
    }
    // A version handed out may show what lies past `size`: writing there
    // would change it.
    m_text = sharedSlice(m_text, 0, size);
    m_room = nullptr;
}

void GrowingText::assign(const QString &text)
{
    m_text = text;
    m_room = nullptr;
}

} // namespace velnote
