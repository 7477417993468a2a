// The K link: a binary protocol over a serial line in which the handler speaks of modules
// A to F. The host writes short command frames (each several times); the handler sends
// unasked frames: the module enables and a ready frame per module with chips in place.
// The host's frames go out from the link's own writer thread: a caller only queues them.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/GlbSetting.h"
#include "integration/handlers/AutoLink.h"
#include "integration/handlers/SerialPort.h"

// XOR of the bytes.
uint8_t XorOf(const uint8_t* data, size_t length);

class CAutoKProtocal : public CAutoLink {
public:
    // Modules A to F: the handler's ready frames exist for these only, and the done
    // frame's first byte 0xF9 + module wraps after F.
    static constexpr int kModules = 6;
    static constexpr int kBufferSize = 256;
    static constexpr int kPassBufferSize = 512;
    // A frame still queued at Close goes out once, waiting at most this long for the line.
    static constexpr int kCloseWriteWaitMs = 200;

    // DumpPackEn, SendTryCnt and DelayModule are taken at Open.
    explicit CAutoKProtocal(const KProtocalCfg& cfg);
    ~CAutoKProtocal() override;

    // Mode 1 only (-1); -2 the port cannot be opened; -4 the line refused the settings
    // (the port stays open and the reader runs); -7 the wake-up channel failed.
    int Open(int mode, const void* param) override;
    int Close() override;
    int IsOpen() override { return m_open.load(); }
    // The host's frames are queued for the writer thread and the call returns at once:
    // 0 when queued, -1 when the link is closed or its line went away. A write that fails
    // later is logged by the writer.
    int QuerySiteEn() override;                    // host command 0x01
    int TellDevReady(const char* text) override;   // host command 0x02
    int SetTask(const char* task) override { return 0; }
    int FillReadSite(int* bitmap, int words) override;
    using CAutoLink::RemoveReady;
    int RemoveReady(int module) override;
    int GetSiteIndex(const char* alias) override;  // 'A'..'Z' -> 1..26
    CString GetSiteAlias(int index) override;
    int SetDoneSite(int module, int result, int extra) override;
    int GetProtocalVersion() override;

    // Pauses the protocol prescribes, as parameters so that a test can shorten them.
    std::atomic<int> m_writeGapMs{200};   // after each repetition of a host frame
    std::atomic<int> m_gatherMs{100};     // after bytes arrive, before they are read
    // Every pause of the writer lasts this much longer than asked, as on a thread the
    // machine starves (tests).
    std::atomic<int> m_pauseStretchMs{0};

    // Frames queued and not yet taken by the writer (tests).
    size_t QueuedFrames();

    std::vector<int> ReadyList();

    // The reader's parse step: takes bytes as they came off the line, completes frames
    // and handles each (enables reported, ready modules listed). 0, or -1 when a frame
    // outgrows the buffer (the reader stops). Called by the reader thread only, or by a
    // caller while the link is not open (tests and fuzzing feed recorded bytes).
    int TakeBytes(const uint8_t* data, int n);

private:
    KProtocalCfg m_cfg;
    int m_mode = 0;
    UartParam m_param;
    CSerialDevice m_dev;
    std::thread m_reader;
    std::atomic<int> m_closing{1};
    std::atomic<int> m_open{0};
    int m_dump = 0;
    int m_sendCount = 4;
    int m_moduleDelay = 500;
    std::mutex m_lock;        // every write
    std::mutex m_readyLock;   // the ready list: the reader never waits for a write
    std::vector<int> m_ready;
    // When each module's last ready frame came (under m_readyLock): a handler that writes
    // its frames several times, as the host does, repeats a ready frame within the span of
    // the host's own repetitions, and the repetition must not start a second job.
    std::chrono::steady_clock::time_point m_lastReady[kModules + 1] = {};
    std::atomic<bool> m_lineClosed{false};   // the reader saw the far end go away

    // The writer thread and its queue of host frames, in the order they were asked for.
    struct HostFrame {
        std::vector<uint8_t> bytes;
        int module = 0;   // a done frame's module (its failure names it), 0 for a command
        int result = 0;
    };
    std::thread m_writer;
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<HostFrame> m_queue;
    bool m_writerStop = true;    // under m_queueLock; no writer runs
    // Reader state (reader thread only).
    uint8_t m_buffer[kBufferSize] = {};
    int m_count = 0;
    int m_expected = 0;

    using Clock = std::chrono::steady_clock;
    // Queues a frame for the writer: false when the link cannot write (closed, line gone).
    bool PostFrame(HostFrame frame);
    void WriterLoop();
    // Writes one frame send-count times on the protocol's rhythm, then the module delay.
    void WriteFrame(const HostFrame& frame);
    // Sleeps until `until` (plus the stretch); false when the link is being closed.
    bool PauseUntil(Clock::time_point until);
    void StopWriter();
    void ReaderLoop();
    int ReaderPass();
    // The line went away (its far end closed): logged; ends the reader.
    int LineClosed();
    void HandleFrame(const uint8_t* frame, int length);
};
