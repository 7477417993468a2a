// What a site panel shows, as the panel controller hands it to its window. The Qt panel
// implements it; every call comes on the GUI thread (through the panel's dispatcher).
// Each operation has an empty default so a view takes only what it draws.
#pragma once
#include <cstdint>

#include "platform/CString.h"

// The counter block of the panel's command.
struct SiteCounterView {
    uint32_t Pass = 0;
    uint32_t Fail = 0;
    uint32_t Total = 0;
    CString PassYield;   // "%.2f%%", "0.00%" with no chips
    CString FailRate;
    CString Time;        // accumulated job time "%d:%02d:%02d"
};

// Colours of the socket buttons (0xRRGGBB).
enum : uint32_t {
    SKT_COLOUR_IDLE = 0xF0F0F0,
    SKT_COLOUR_BUSY = 0xDCDC42,
    SKT_COLOUR_PASS = 0x00B050,
    SKT_COLOUR_FAIL = 0xFF0000,
};
// The colour of a socket state word: busy yellow, pass green, fail red, otherwise idle
// grey; swap (the insertion check showing chips out as a pass) exchanges pass and fail.
uint32_t SocketColour(uint32_t state, bool swap);

// Whole-panel states of a single-socket panel (as the socket state words).
enum : uint32_t { DISPLAY_BUSY = 1, DISPLAY_CHIPS_OUT = 8 };

class ISiteView {
public:
    virtual ~ISiteView() = default;
    // The status line and its colour level (0 normal, 1 warning, 2 error).
    virtual void ShowStatus(const CString& text, int level) {}
    // 0..100.
    virtual void ShowProgress(int percent) {}
    // The socket buttons; states as in the site record (bit 0 busy, 1 pass, 2 fail).
    virtual void ShowSocketStates(const uint32_t* states, int count) {}
    virtual void ShowCounters(const SiteCounterView& counters) {}
    // A handled job's serial numbers, per socket: the index of a chip that passed with one,
    // -1 for every other socket. Comes before that job's counters.
    virtual void ShowSerialNumbers(const int32_t* indexes, int count) {}
    // A single-socket panel's colour while it waits for chips: DISPLAY_BUSY at the start of
    // a poll cycle, DISPLAY_CHIPS_OUT when the programmer reports the chips out (so the panel
    // blinks while they stay out). A view of a site with more sockets ignores it.
    virtual void ShowDisplayState(uint32_t state) {}
    // Start and Setting buttons.
    virtual void EnableStart(bool enable) {}
    // Adapter check boxes: count boxes, ticked by enables, editable or locked.
    virtual void ShowAdapters(const uint8_t* enables, int count, bool editable) {}
    // A job of the panel has ended and was counted (after its ShowCounters): its command, its
    // result (negative: the command failed, the link broke off or the programmer was never
    // reached) and whether the programmer ran it; a job that did not run has no socket
    // results of its own.
    virtual void ShowJobEnd(uint32_t command, int result, bool ran) {}
};
