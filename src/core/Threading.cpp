#include "core/Threading.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

namespace velnote
{

namespace
{

QThreadPool &backgroundPool()
{
    // Every job here may block for minutes on a child process or a
    // conversion; a pool sized by cores would queue a second screen's run
    // behind the first. The cap only guards against runaway growth.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

void postToMainThread(std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void postToMainThread(QObject *context, std::function<void()> work)
{
    QPointer<QObject> guard(context);
    postToMainThread([guard, work = std::move(work)] {
        if (guard)
            work();
    });
}

bool isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runInBackground(std::function<void()> work)
{
    backgroundPool().start(std::move(work));
}

} // namespace velnote
