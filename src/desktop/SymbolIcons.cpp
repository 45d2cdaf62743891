/*
 * Resolves the app's symbol names to QIcons. A freedesktop theme icon is preferred when themeNames
 * maps the symbol, and the bundled SVG under :/icons is the fallback. The bundled resource is
 * registered lazily, once, before the first lookup. setSymbolIcon records the last symbol in a
 * dynamic property of the button, so assigning the same symbol again creates no new icon.
 */
#include "desktop/SymbolIcons.h"

#include <QAbstractButton>
#include <QFile>
#include <QHash>

// The icons live in a static library: their resource must be registered by hand.
static void initIconResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits at file
    // scope.
    Q_INIT_RESOURCE(icons);
}

namespace velnote
{

namespace
{

const QHash<QString, QString> &themeNames()
{
    // Built once, on first use. Several symbols share a theme name (play.fill and play.circle both
    // map to media-playback-start), so they look the same whenever the theme has that icon. A
    // symbol missing here gets only its bundled file.
    static const QHash<QString, QString> names{
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-open")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("waveform.badge.mic"), QStringLiteral("audio-card")},
        {QStringLiteral("tray.full"), QStringLiteral("folder-documents")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-about")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-export")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("download")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("xmark.circle"), QStringLiteral("process-stop")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-text")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("globe"), QStringLiteral("applications-internet")},
        {QStringLiteral("person.2.wave.2.fill"), QStringLiteral("system-users")},
        {QStringLiteral("record.circle.fill"), QStringLiteral("media-record")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("text-plain")},
        {QStringLiteral("captions.bubble"), QStringLiteral("media-view-subtitles")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("text-x-generic")},
        {QStringLiteral("tablecells"), QStringLiteral("x-office-spreadsheet")},
        {QStringLiteral("doc.richtext"), QStringLiteral("x-office-document")},
        {QStringLiteral("doc.richtext.fill"), QStringLiteral("application-pdf")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("text-markdown")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("text-html")},
        {QStringLiteral("curlybraces"), QStringLiteral("application-json")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
    };
    return names;
}

} // namespace

namespace
{

void registerIcons()
{
    // The comma expression runs the registration as the static's initializer, which C++ runs only
    // once, even with several threads.
    static const bool registered = (initIconResources(), true);
    Q_UNUSED(registered);
}

} // namespace

QIcon symbolIcon(const QString &symbol)
{
    registerIcons();
    // "mic", for example, is looked up as ":/icons/mic.svg".
    const QString bundled = QStringLiteral(":/icons/%1.svg").arg(symbol);
    // Only a file that exists becomes the fallback; otherwise the fallback is a null icon.
    const QIcon fallback = QFile::exists(bundled) ? QIcon(bundled) : QIcon();
    const QString theme = themeNames().value(symbol);
    if (theme.isEmpty())
        return fallback;
    // fromTheme returns the fallback when the current theme has no icon of that name.
    return QIcon::fromTheme(theme, fallback);
}

void setSymbolIcon(QAbstractButton *button, const QString &symbol)
{
    // A button that was never given a symbol has no property, so the comparison fails and the icon
    // is set.
    if (button->property("symbolIcon").toString() == symbol)
        return;
    button->setProperty("symbolIcon", symbol);
    button->setIcon(symbolIcon(symbol));
}

QIcon applicationIcon()
{
    registerIcons();
    // The theme's "velnote" icon when installed, else the copy bundled in the resources.
    return QIcon::fromTheme(QStringLiteral("velnote"), QIcon(QStringLiteral(":/app/velnote.svg")));
}

} // namespace velnote
