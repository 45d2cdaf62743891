#include "support/TestMedia.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace velnote::test
{

bool runTool(const QString &program, const QStringList &arguments, QString *output, int timeoutSeconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutSeconds * 1000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ffmpeg(const QStringList &arguments, int timeoutSeconds)
{
    return runTool(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin")} +
            arguments,
        nullptr, timeoutSeconds);
}

bool makeSpeech(const QString &path, const QString &text)
{
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
}

double wavSeconds(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(36, 4) != "data")
        return -1;
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
    const quint32 byteRate = u32(28);
    const quint32 dataSize = u32(40);
    if (byteRate == 0 || file.size() != 44 + qint64(dataSize))
        return -1;
    return double(dataSize) / byteRate;
}

} // namespace velnote::test
