// Keeps the screen saver and power saving off while the main window lives: an inhibit
// through the desktop's D-Bus screen-saver service when a session bus exists, else
// nothing.
#pragma once
#include <cstdint>

class CPowerHold {
public:
    // restore false: take the inhibit; true: give it back. false when nothing was done.
    bool Hold(bool restore);
    bool Holding() const { return m_cookie != 0; }

private:
    uint32_t m_cookie = 0;
};
