/*
 * Plays one sound file at a time for callers on another thread. Play and Stop only take a ticket
 * and queue work; the start and stop themselves run later on the thread that owns this object, so
 * the media objects are touched there alone. A start whose ticket is no longer the newest is
 * dropped. While a sound plays, a timer compares its position with the last one seen, and a stall,
 * a media error or an unplayable file ends in the same failure path.
 */
#include "jobs/ui/SoundPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDateTime>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include "foundation/LogMsg.h"

namespace {
constexpr int kLoopUntilStopped = 8;
constexpr int kWatchMs = 250;
}  // namespace

void CQtSoundPlayer::SelectBackend() {
    // The other backend this Qt ships crashes without an audio device; GStreamer refuses
    // cleanly. Set once, before the first media object makes the backend.
    static const bool once = [] { return qputenv("QT_MEDIA_BACKEND", "gstreamer"); }();
    (void)once;
}

CQtSoundPlayer::CQtSoundPlayer(QObject* parent) : QObject(parent) {
    SelectBackend();
    auto* devices = new QMediaDevices(this);
    m_hasOutput = !QMediaDevices::audioOutputs().isEmpty();
    connect(devices, &QMediaDevices::audioOutputsChanged, this,
            [this] { m_hasOutput = !QMediaDevices::audioOutputs().isEmpty(); });
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, [this] { Watch(); });
}

CQtSoundPlayer::~CQtSoundPlayer() {
    // Stops while the members still exist: the state change this can raise writes m_playing, and
    // the child player itself is deleted only later, by the QObject base.
    if (m_player) m_player->stop();
}

int CQtSoundPlayer::Play(const CString& file, int loop) {
    const QString path = QString::fromStdString(file.str());
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) return SOUND_NO_FILE;
    if (!m_hasOutput) return SOUND_NO_DEVICE;
    // Taken only after the checks, so a refused Play leaves the current sound alone. The 0
    // returned below means the start is queued; a later failure shows in IsPlaying and LastError.
    const uint64_t ticket = ++m_ticket;
    if (!QMetaObject::invokeMethod(
            this, [this, path, loop, ticket] { StartOnGui(path, loop, ticket); }, Qt::QueuedConnection))
        return SOUND_NOT_READY;
    return 0;
}

void CQtSoundPlayer::Stop() {
    ++m_ticket;
    QMetaObject::invokeMethod(this, [this] { StopOnGui(); }, Qt::QueuedConnection);
}

void CQtSoundPlayer::StartOnGui(const QString& file, int loop, uint64_t ticket) {
    if (ticket != m_ticket.load()) return;   // a later Stop or Play overtook it
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) { Fail(text); });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::InvalidMedia) Fail(QStringLiteral("the sound file cannot be played"));
        });
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            if (s == QMediaPlayer::StoppedState) m_playing = false;
        });
    }
    const QUrl url = QUrl::fromLocalFile(file);
    m_player->stop();
    if (m_player->source() != url) m_player->setSource(url);
    m_player->setLoops(loop == kLoopUntilStopped ? int(QMediaPlayer::Infinite) : 1);
    m_player->setPosition(0);
    m_lastError.clear();
    m_lastPosition = -1;
    m_stillSinceMs = QDateTime::currentMSecsSinceEpoch();
    // Set after the stop above, whose state change would clear it again.
    m_playing = true;
    ++m_started;
    m_player->play();
    m_watch->start();
}

void CQtSoundPlayer::StopOnGui() {
    m_watch->stop();
    m_playing = false;
    if (m_player) m_player->stop();
}

void CQtSoundPlayer::Watch() {
    // A sound that ends by itself only clears m_playing; the timer is switched off here, at its
    // next tick.
    if (!m_playing || !m_player) {
        m_watch->stop();
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 position = m_player->position();
    if (position != m_lastPosition) {
        m_lastPosition = position;
        m_stillSinceMs = now;
        return;
    }
    // With StallMs at 3000 and a tick every 250 ms, a stall is caught at the first tick 3000 ms or
    // more after the position last moved.
    if (now - m_stillSinceMs >= qint64(StallMs))
        Fail(QStringLiteral("the sound did not advance for %1 ms").arg(StallMs));
}

void CQtSoundPlayer::Fail(const QString& why) {
    m_lastError = why;
    // One bad file can report both an error and invalid media; the exchange lets only the first
    // report write the log line.
    const bool was = m_playing.exchange(false);
    m_watch->stop();
    if (m_player) m_player->stop();
    if (was) {
        CLogMsg log;
        log.Log(LOG_ERROR, "Sound stopped: %s", why.toStdString().c_str());
    }
}
