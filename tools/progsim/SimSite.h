// One simulated programmer ("site"): listens on its own address, serves one PC connection
// at a time, records every command it receives and can misbehave on request.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/progsim/SimWire.h"

namespace progsim {

constexpr uint16_t kProgrammerPort = 61808;

struct SiteConfig {
    std::string Ip = "127.0.0.1";
    uint16_t Port = kProgrammerPort;   // 0: any free port (see SimSite::Port)
    uint32_t Sockets = 8;              // 1 or 8
    std::string SN = "SIM00000001";
    std::string Alias = "Site1";
    std::string Firmware = "V1.00";
    std::string Model;                 // device type text; empty: chosen from Sockets
    // Interval of keep-alive progress during long work (the PC gives up after 10 s).
    uint32_t KeepAliveMs = 3000;
    // Job behaviour: per-socket result code of job commands (0 pass), chip size and the
    // slice of each buffer request.
    std::vector<uint32_t> SocketCodes;
    // A job in which some socket failed ends with final status 1 instead of 0 (the
    // programmer's final status of a partly failed job is a matter of its firmware).
    bool FailStatusOnSocketFail = false;
    uint64_t ChipSize = 64 * 1024;
    uint32_t SliceSize = 64 * 1024;
    // Anything else from the config file or the flags, for handlers to read.
    std::map<std::string, std::string> Extra;
};

// How a site misbehaves when a command arrives (per command code, or for any command).
struct Fault {
    int Status = -1;            // >= 0: the final reply's status byte
    bool Drop = false;          // close the connection instead of answering
    bool DropMidFrame = false;  // send half a reply frame, then close
    uint32_t DelayMs = 0;       // wait before the final reply
    bool DelayKeepAlive = true; // send progress during the delay (else the PC may time out)
    bool Silent = false;        // never answer
    int LengthDelta = 0;        // corrupt the length field of the reply's first packet
    uint32_t TotalOverride = 0; // lie about the reply's transfer total
    std::string GarbageBefore;  // bytes sent ahead of the reply
};
constexpr uint32_t kAnyCommand = 0xFFFFFFFFu;

// A command as received.
struct Command {
    uint32_t Code = 0;
    std::string_view Raw;       // the whole message (valid while the handler runs)
    std::string_view Param;     // view into Raw
};

// What a command handler ends with: the final reply.
struct Reply {
    bool None = false;          // the handler already ended the command: send no final reply
    uint8_t Status = 0;
    std::string Message;
    std::string Data;
};

// The PC's answer to a device request.
struct Answer {
    uint8_t Status = 0;
    std::string_view Data;   // valid until the session's next request
};

struct Record {
    uint32_t Code = 0;
    uint32_t ParamLen = 0;
    std::string Param;          // at most SimSite::RecordLimit bytes
};

class SimSite;

// The conversation of one command: what a handler uses to drive the PC.
class Session {
public:
    // command: the storage of the command's bytes; answers: where the PC's answers are
    // received, kept by the caller from command to command (the session's own when null).
    Session(SimSite& site, WireLink& link, MsgBuffer* command = nullptr, MsgBuffer* answers = nullptr)
        : m_site(site), m_link(link), m_command(command), m_answers(answers ? answers : &m_ownAnswers) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    SimSite& Site() { return m_site; }
    const SiteConfig& Config() const;
    // The storage of the command being handled (Command::Raw views it), for a handler that
    // keeps the bytes by taking the storage; null when the session has none.
    MsgBuffer* CommandBytes() { return m_command; }

    // Sends a request and waits for the PC's answer; false when the link broke.
    bool Request(uint32_t code, std::string_view param, Answer* answer = nullptr);
    // Sends a request that carries a status byte (it ends the command on the PC); no answer.
    bool RequestWithStatus(uint32_t code, std::string_view param, uint8_t status);
    bool Progress(uint32_t done, uint32_t total);
    bool LogText(uint32_t level, std::string_view text);
    bool ReadBuffer(uint32_t address, uint32_t size, Answer* answer);
    bool WriteBuffer(uint32_t address, std::string_view data, Answer* answer = nullptr);
    bool SocketStatus(const std::vector<uint32_t>& words, Answer* answer = nullptr);
    bool SendTag(uint32_t tag, std::string_view payload, Answer* answer = nullptr);
    bool ReadFile(const std::string& name, uint32_t offset, uint32_t size, Answer* answer);
    // Waits ms, sending progress at the keep-alive interval; false when the link broke.
    bool Work(uint32_t ms, bool keepAlive = true);
    bool Broken() const { return m_broken; }
    // Ends the connection once the handler returns (no final reply): the link breaks.
    void Drop() { m_broken = true; }

private:
    SimSite& m_site;
    WireLink& m_link;
    MsgBuffer* m_command;
    bool m_broken = false;
    uint64_t m_lastSend = 0;
    MsgBuffer m_ownAnswers;
    MsgBuffer* m_answers;      // kept across requests
};

using CommandHandler = std::function<Reply(Session&, const Command&)>;

// Handlers shared by all sites, registered by code. Files add their commands with a
// static CommandRegistrar; a site's own handler (SimSite::SetHandler) wins.
void RegisterCommand(uint32_t code, CommandHandler handler);
CommandHandler FindCommand(uint32_t code);
struct CommandRegistrar {
    CommandRegistrar(uint32_t code, CommandHandler handler) { RegisterCommand(code, std::move(handler)); }
};

class SimSite {
public:
    explicit SimSite(SiteConfig config);
    ~SimSite();
    SimSite(const SimSite&) = delete;
    SimSite& operator=(const SimSite&) = delete;

    // Binds and starts serving; false when the address cannot be bound.
    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const { return m_port; }
    const SiteConfig& Config() const { return m_config; }
    SiteConfig& MutableConfig() { return m_config; }   // change only while no command runs

    void SetHandler(uint32_t code, CommandHandler handler);   // empty: the registered one again
    void SetFault(uint32_t code, const Fault& fault);
    void ClearFaults();
    // Closes the current connection at once (the programmer vanishes).
    void DropConnection();
    // Serves a connected stream (a socket the site did not accept itself, e.g. one end of
    // a socket pair carrying another transport) until it closes or the site stops; the
    // site closes it.
    // usb: the stream carries a USB link's packets (each reply's first packet is short).
    void AdoptConnection(int fd, bool usb = false);

    std::vector<Record> Commands() const;
    std::vector<uint32_t> CommandCodes() const;
    void ClearCommands();
    // Waits until at least n commands were received; false on time-out.
    bool WaitForCommands(size_t n, int timeoutMs) const;
    size_t RecordLimit = 1 << 20;
    // Whether the last payload of each download command is kept for GetDownloadState (its
    // counts are kept either way). A bench turns it off: keeping a long payload costs the
    // simulated programmer storage and memory traffic a real one does not have.
    std::atomic<bool> KeepPayloads{true};
    // Whether every command received is kept for Commands() (and the serial numbers of
    // command 35 and of passed sockets for the download state). A long bench run turns it
    // off: the records would grow with every job and be counted as the PC's memory.
    std::atomic<bool> KeepRecords{true};
    // Connections a PC holds: from its GetSiteInfo (command 15) until its release (command
    // 25) or the connection's end. Shared with the site's discovery identity.
    std::shared_ptr<std::atomic<int>> HeldCounter() const { return m_held; }

    // Chip buffer of the job scripts' read jobs (what a Read command sends to the PC) and
    // what the last Program job received from the PC.
    std::string ReadJobData;
    std::string ProgrammedData() const;
    void SetProgrammedData(std::string data);

    // The PC's answers to the scripted security requests (request 164, the config's
    // "sec164": comma-separated hex texts, each a request's whole parameter), in order.
    struct SecurityAnswer {
        uint8_t Status = 0;
        std::string Data;
    };
    std::vector<SecurityAnswer> SecurityAnswers() const;
    void AddSecurityAnswer(SecurityAnswer answer);

    // Per-job script: each queued list is the socket result codes of one coming job
    // command (in order); with the queue empty a job uses SiteConfig::SocketCodes.
    void QueueJobCodes(std::vector<uint32_t> codes);
    // The next job's codes: the queue's front (taken), else the config's.
    std::vector<uint32_t> TakeJobCodes();

    // Script of the status query (command 16, a 32-bit flag word): each queued word answers
    // one coming query, in order; with the queue empty the standing word answers, which is
    // the config's "statusword" until SetStatusWord replaces it.
    void SetStatusWord(uint32_t word);
    void QueueStatusWords(std::vector<uint32_t> words);
    // The next query's word: the queue's front (taken), else the standing word. The
    // config's "startpresses=N" adds the start request ("startflag", default 0x100) to the
    // first N words answered from the standing word: the start button pressed N times.
    uint32_t TakeStatusWord();
    // Start presses not yet reported.
    uint32_t StartPressesLeft() const;

    // The site option the PC sent last (custom tag 0x20000004: the site panel's command);
    // -1 before any.
    int64_t SiteOption() const { return m_siteOption; }
    void SetSiteOption(uint32_t option) { m_siteOption = option; }

private:
    friend class Session;
    void AcceptLoop();
    void Serve(int fd, bool usb);
    void RecordCommand(const Command& c);
    bool FindFault(uint32_t code, Fault* fault) const;
    CommandHandler HandlerFor(uint32_t code) const;
    void ReadStartPresses();   // under m_lock

    SiteConfig m_config;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<std::atomic<int>> m_held = std::make_shared<std::atomic<int>>(0);
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::map<uint32_t, CommandHandler> m_handlers;
    std::map<uint32_t, Fault> m_faults;
    std::vector<Record> m_records;
    struct Connection {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<Connection> m_connThreads;
    std::vector<int> m_connFds;
    std::string m_programmed;
    std::vector<SecurityAnswer> m_securityAnswers;
    std::vector<std::vector<uint32_t>> m_jobCodes;
    bool m_statusWordSet = false;
    uint32_t m_statusWord = 0;
    std::vector<uint32_t> m_statusWords;
    bool m_pressesRead = false;
    uint32_t m_startPresses = 0;
    uint32_t m_startFlag = 0x100;
    std::atomic<int64_t> m_siteOption{-1};
};

// Reads sites from a config file: [site] sections of key=value lines (keys as in
// ApplySiteKey). false with a message on a malformed file.
bool LoadSiteConfigs(const std::string& path, std::vector<SiteConfig>* sites, std::string* error);
// Applies one key=value to a site config: ip, port, sockets, sn, alias, fw, model,
// keepalive, codes (colon-separated per-socket result codes), failstatus (0 or 1),
// chipsize, slice; other keys go to Extra.
bool ApplySiteKey(SiteConfig& site, const std::string& key, const std::string& value, std::string* error);

}  // namespace progsim
