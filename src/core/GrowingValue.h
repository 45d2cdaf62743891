#pragma once

#include <utility>

namespace velnote
{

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
