#include "platform/AudioPlayer.h"

#include "core/RegularFile.h"

#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QUrl>

namespace velnote
{

namespace
{

class MediaAudioPlayer : public AudioPlayer
{
public:
    MediaAudioPlayer()
    {
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                emit finished();
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { emit failed(text); });
    }

    std::optional<QString> open(const QString &path) override
    {
        // Only ever read, and only a regular file: the path may come from the
        // history index, and a named pipe would hold the window until a writer came.
        QFile probe;
        QString why;
        if (!openRegularFile(probe, path, &why))
            return why;
        m_player.setSource(QUrl::fromLocalFile(path));
        if (m_player.error() != QMediaPlayer::NoError)
            return m_player.errorString();
        return std::nullopt;
    }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    double currentTime() const override { return m_player.position() / 1000.0; }
    void setCurrentTime(double seconds) override { m_player.setPosition(qint64(seconds * 1000)); }
    double duration() const override { return m_player.duration() / 1000.0; }

private:
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

std::unique_ptr<AudioPlayer> makeAudioPlayer()
{
    return std::make_unique<MediaAudioPlayer>();
}

} // namespace velnote
