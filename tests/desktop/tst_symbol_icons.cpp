// Every symbol name the code uses has an icon: a theme icon where the desktop
// has one, else the bundled SVG. Runs without a theme (offscreen), so each
// name needs its SVG.
#include "core/export/ExportFormats.h"
#include "desktop/SymbolIcons.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace velnote;

namespace
{

// The symbol names written in the sources: every dotted lower-case literal
// ("doc.text", "exclamationmark.triangle"), and every lower-case word handed
// to the calls that take a symbol ("cpu", "trash") or written in a table
// whose name says it holds symbols or images.
QMap<QString, QString> symbolNamesInSources(const QString &root)
{
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression dotted(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)+$"));
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z0-9]*(\\.[a-z0-9]+)*$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    static const QRegularExpression takesSymbol(
        QStringLiteral("symbolIcon\\(|[Tt]ag\\(|[Cc]hip\\(|StatusLabel\\(|\\{SidebarItemType::"));
    static const QRegularExpression symbolTable(QStringLiteral("([Ss]ymbol|[Ii]mage|[Ii]con)s?\\s*(=\\s*)?\\{\\s*$"));
    // Dotted literals that are not symbols.
    static const QSet<QString> notSymbols{QStringLiteral("whisper.cpp")};

    QMap<QString, QString> names; // name -> where it was first seen
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QLatin1String("/SymbolIcons.cpp")))
            continue; // the table itself
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        bool inSymbolTable = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            if (line.trimmed().startsWith(QLatin1String("//")))
                continue;
            if (symbolTable.match(line).hasMatch())
                inSymbolTable = true;
            else if (line.trimmed().startsWith(QLatin1String("};")))
                inSymbolTable = false;
            const bool symbolContext = inSymbolTable || takesSymbol.match(line).hasMatch();
            for (auto it = literal.globalMatch(line); it.hasNext();) {
                const QString text = it.next().captured(1);
                if (notSymbols.contains(text) || numeric.match(text).hasMatch())
                    continue;
                if (dotted.match(text).hasMatch() || (symbolContext && word.match(text).hasMatch()))
                    names.insert(text, QStringLiteral("%1:%2").arg(path.mid(root.size() + 1)).arg(i + 1));
            }
        }
    }
    return names;
}

} // namespace

class SymbolIconsTest : public QObject
{
    Q_OBJECT
private slots:
    void everyUsedSymbolHasAnIcon();
    void everyExportFormatHasAnIcon();
};

void SymbolIconsTest::everyUsedSymbolHasAnIcon()
{
    const QMap<QString, QString> names = symbolNamesInSources(QStringLiteral(VELNOTE_SOURCE_DIR "/src"));
    // The walk finds the known ones, so it does look where symbols are.
    for (const char *known : {"exclamationmark.triangle", "doc.plaintext", "cpu", "trash", "mic"})
        QVERIFY2(names.contains(QLatin1String(known)), known);
    QStringList missing;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const QIcon icon = symbolIcon(it.key());
        if (icon.isNull() || icon.pixmap(16, 16).isNull())
            missing << it.key() + QStringLiteral(" (") + it.value() + QLatin1Char(')');
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no icon for: ") + missing.join(QStringLiteral(", "))));
}

void SymbolIconsTest::everyExportFormatHasAnIcon()
{
    // The menus that show icons take them from the format table.
    for (const ExportFormatInfo &info : exportFormats())
        QVERIFY2(!symbolIcon(info.symbol).pixmap(16, 16).isNull(), qPrintable(info.name));
}

VELNOTE_TEST_MAIN(SymbolIconsTest)
#include "tst_symbol_icons.moc"
