// The site panel's sound worker: the end-of-job pass or fail sound, played through the
// panel's ISoundPlayer so that several sites sound at once without holding up the GUI
// thread or the job workers. The worker is the only thread that calls the player.
#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"

#include <atomic>

namespace {
constexpr int kSoundPass = 2;
constexpr int kSoundFail = 4;
constexpr int kLoopUntilStopped = 8;
}  // namespace

void CDlgSite::StartSoundThread() {
    const GlbSetting& setting = GetDevMng().m_setting;
    if (setting.SoundEn != 1 || m_soundWorker.IsRunning()) return;
    m_failSound = setting.GetSoundErrPath();
    m_passSound = setting.GetSoundPassPath();
    m_soundLoop = setting.LoopUntilClear == 1 ? kLoopUntilStopped : 0;
    if (!m_soundWorker.Start())
        m_mainLog.Log(LOG_ERROR, "[Site:%s] Sound worker not started: %s", m_site ? m_site->Alias.GetString() : "",
                      m_soundWorker.GetLastErrorText().GetString());
}

void CDlgSite::PostSound(uint32_t message, uintptr_t kind, intptr_t loop) {
    if (m_soundWorker.IsRunning()) m_soundWorker.PostThreadMessage(message, kind, loop);
}

int32_t CDlgSite::SoundThreadProc(MSG msg, void* user) {
    return static_cast<CDlgSite*>(user)->RunSoundMessage(msg);
}

int CDlgSite::RunSoundMessage(const MSG& msg) {
    ISoundPlayer* player = m_player.load();
    if (msg.message == TMSG_SOUND_STOP) {
        player->Stop();
        return 0;
    }
    if (msg.message != TMSG_SOUND_PLAY) return 0;
    // Only the fail sound repeats until the next job; the pass sound plays once.
    int r = 0;
    if (msg.wParam == kSoundPass) {
        r = player->Play(m_passSound, 0);
    } else if (msg.wParam == kSoundFail) {
        r = player->Play(m_failSound, msg.lParam == kLoopUntilStopped ? kLoopUntilStopped : 0);
    } else {
        return 0;
    }
    // A PC without an audio output is said once (again after one came and went), not at
    // every job of every site.
    // Each job's sound is still named, as a plain line of the site.
    static std::atomic<bool> noDeviceTold{false};
    if (r == SOUND_NO_DEVICE) {
        if (!noDeviceTold.exchange(true))
            m_mainLog.Log(LOG_WARNING, "%s", "No audio output device: the end-of-job sounds are not played");
        m_mainLog.Log(LOG_NORMAL, "[Site:%s] %s sound %s asked for, not played: no audio output device",
                      m_site ? m_site->Alias.GetString() : "", msg.wParam == kSoundPass ? "Pass" : "Fail",
                      (msg.wParam == kSoundPass ? m_passSound : m_failSound).GetString());
        return 0;
    }
    if (r == 0) noDeviceTold = false;
    if (r != 0)
        m_mainLog.Log(LOG_ERROR, "[Site:%s] Sound %s not played, error %d", m_site ? m_site->Alias.GetString() : "",
                      (msg.wParam == kSoundPass ? m_passSound : m_failSound).GetString(), r);
    return 0;
}
