// The allocator policy set at start-up takes effect: a network-sized block
// stays on the heap, a block of a megabyte and more gets pages of its own.
#include "app/MemoryPolicy.h"

#include <QTest>

#include <cstdlib>

#include <malloc.h>

class MemoryPolicyTest : public QObject
{
    Q_OBJECT
private slots:
    void blocksAreServedAsThePolicySays_data();
    void blocksAreServedAsThePolicySays();
};

void MemoryPolicyTest::blocksAreServedAsThePolicySays_data()
{
    QTest::addColumn<size_t>("bytes");
    QTest::addColumn<bool>("ownPages");
    // glibc's default gives anything from 128 KB on pages of its own.
    QTest::newRow("a network block of 256 KB") << size_t(256 * 1024) << false;
    QTest::newRow("just under a megabyte") << size_t(1000 * 1024) << false;
    QTest::newRow("two megabytes") << size_t(2 * 1024 * 1024) << true;
}

void MemoryPolicyTest::blocksAreServedAsThePolicySays()
{
    QFETCH(size_t, bytes);
    QFETCH(bool, ownPages);
    velnote::applyMemoryPolicy();
    const size_t mappedBefore = mallinfo2().hblkhd;
    void *block = std::malloc(bytes);
    QVERIFY(block);
    const size_t mappedWith = mallinfo2().hblkhd;
    std::free(block);
    QCOMPARE(mappedWith > mappedBefore, ownPages);
}

QTEST_APPLESS_MAIN(MemoryPolicyTest)
#include "tst_memory_policy.moc"
