// CQtSoundPlayer: a site panel's end-of-job sound on Qt Multimedia (the panel's
// ISoundPlayer). The panel's sound worker calls Play and Stop; both return at once and the
// playing happens on the GUI thread, where the player lives.
//
// It never pretends: Play refuses (with an error code, nothing plays) a file that cannot be
// read and a machine without an audio output, and a sound whose position stops advancing
// for StallMs is stopped and counted as not playing, so with no working audio device the
// player neither hangs nor claims to play forever. Only the GStreamer backend is used.
#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "jobs/JobServices.h"

class QAudioOutput;
class QMediaPlayer;
class QTimer;

class CQtSoundPlayer : public QObject, public ISoundPlayer {
    Q_OBJECT
public:
    // Make it on the GUI thread.
    explicit CQtSoundPlayer(QObject* parent = nullptr);
    ~CQtSoundPlayer() override;

    int Play(const CString& file, int loop) override;
    void Stop() override;

    // True while a sound is really playing (its position advances).
    bool IsPlaying() const { return m_playing.load(); }
    // Sounds started (GUI thread) and the last error text (GUI thread).
    int Started() const { return m_started.load(); }
    QString LastError() const { return m_lastError; }
    // Whether an audio output device is there (refreshed when the devices change).
    bool HasAudioOutput() const { return m_hasOutput.load(); }
    // How long a playing sound may stand still before it is stopped.
    uint32_t StallMs = 3000;
    // Selects the GStreamer backend for the process (before any media object exists);
    // the player's constructor calls it.
    static void SelectBackend();

private:
    void StartOnGui(const QString& file, int loop, uint64_t ticket);
    void StopOnGui();
    void Watch();
    void Fail(const QString& why);

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QTimer* m_watch = nullptr;
    qint64 m_lastPosition = -1;
    qint64 m_stillSinceMs = 0;
    QString m_lastError;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_hasOutput{false};
    std::atomic<int> m_started{0};
    // Each Play and Stop takes a ticket: a start that a later Stop overtook does not play.
    std::atomic<uint64_t> m_ticket{0};
};
