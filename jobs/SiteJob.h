// CSiteJob: the one engine of a site's job, whoever started it (a site panel of the
// operation window or of the console bench, a remote DoJob with or without the server's
// window). The front runs the steps before the device command (adapter enables and
// countdown, serial numbers and UIDs) and the command itself on its own worker; from the
// command's end on, everything goes through here, in this order:
//
//   1. SettleSockets: what the programmer said about each socket becomes its state.
//   2. Snapshot + JudgeSerialNumbers: the passed chips go to the production record and the
//      serial-number server; a chip the server refused or did not confirm fails; each
//      number's fate is judged. After this the verdict of every chip is settled and nothing
//      changes it.
//   3. Tell: the receivers hear the settled verdict once, in one order: the command's
//      counters, the production report (ReportWord of each socket), the serial-number
//      fates, the security results, the job-end event. The
//      front then tells its own receivers (handler, countdown, sound, the remote client's
//      callbacks) from the same JobOutcome and the JobTally Tell returns.
//
// A job that failed before its device command (adapter notification or enables, serial
// numbers, the server's repeated-UID check): its enabled sockets fail with the job's
// failure word, as the handler's done frame fails them (it knows pass or fail only).
//
// A job that broke off (the device command ended with an error: the link broke, the
// programmer refused or failed the command): what the programmer reported about a socket
// before it stands, be it its state or its result code (a chip it reported passed was
// programmed, carries its number and counts passed); a socket it left busy or never
// reported failed with the command's failure word (JobFailureWord), and its number is spent,
// never handed out again, because its chip may carry it. The same rule holds for every
// front.
//
// Threads: SettleSockets and JudgeSerialNumbers run on the job's worker, never on the GUI
// thread (the server's insert result is waited for there, bounded by
// JobWaits::InsertResultMs). Tell waits on nobody; the remote road and the console bench
// call it on the job's worker, a site panel on its GUI thread from the JobOutcome its
// worker posted.
#pragma once
#include <cstdint>

#include "devices/SiteInfo.h"
#include "foundation/LogMsg.h"
#include "jobs/JobServices.h"
#include "jobs/SiteRef.h"

// What a finished job leaves for its receivers, taken on the job's worker when its verdict
// is settled.
struct JobOutcome {
    uint32_t Command = 0;
    int Result = 0;
    bool DeviceRan = false;                 // the device command was sent
    uint32_t Sockets = 0;                   // socket count of the site
    uint8_t AdpEn[kMaxSockets] = {};
    uint32_t States[kMaxSockets] = {};      // SKT_STATE_* of each socket (0: not run)
    int32_t SNIndex[kMaxSockets] = {};
    uint8_t SNFates[kMaxSockets] = {};      // SNFate of each socket's number (judged on the job worker)
    // Each socket's code as the job left it (the programmer's, JobFailureWord for a socket
    // the failed command left unfinished, kReportSNServerFailWord for a chip the
    // serial-number server refused); 0 when the device command did not run.
    uint32_t Codes[kMaxSockets] = {};
    uint32_t Reserved = 0;                  // countdown units this job holds
    // Sockets the failed device command left busy, now counted failed: whether their chips
    // took anything is not known.
    uint32_t Unfinished = 0;
};

// The socket error word of a socket whose job's device command failed before the
// programmer reported it: the fail bit and the low twelve bits of the command's result.
constexpr uint32_t JobFailureWord(int result) { return 0x2000u | (uint32_t(result) & 0x0FFFu); }

// What the production report counts for a socket of a settled job: 0x4000 for a pass, a
// word with the fail bit 0x2000 for a failure (the socket's own code when it has that bit,
// else the job's failure word), 0 for a socket without a result.
uint32_t ReportWord(const JobOutcome& outcome, uint32_t socket);

// What the counting of a settled job found.
struct JobTally {
    uint32_t Passed = 0;
    uint32_t Failed = 0;
    uint32_t PassMask = 0;     // bit s: socket s passed
    uint32_t ActiveMask = 0;   // bit s: socket s was enabled
    uint32_t StatusWord = 0;   // two bits per socket: 0 no result, 2 pass, 3 fail
};

class CReporter;

class CSiteJob {
public:
    CSiteJob(SiteRef site, IJobSerialNumbers& sn, CLogMsg& log) : m_site(std::move(site)), m_sn(sn), m_log(log) {}

    // Before the device command, for the report: with reportAutoSave the site's bottom board
    // goes to the report and the adapters' counters and serial numbers are asked for; else
    // the serial numbers only when an enabled socket's adapter is not known yet (the report
    // counts a socket under its adapter, and one it cannot name counts nowhere). report is
    // the run's report the front was given (none: the bottom board is not told).
    void ReadAdapters(bool reportAutoSave, CReporter* report);
    // Before the device command: every enabled socket busy, the others without a state.
    void MarkBusy();
    // After the device command with its result: the sockets the programmer left without a
    // state take the state its result code gives (when it sent codes), else, when the
    // command failed, they fail with JobFailureWord(result), which the production record
    // counts. The mask of the sockets failed that way (with a command that ended well and
    // sent nothing, the sockets stay busy: not counted, their numbers spent).
    uint32_t SettleSockets(int result);
    // The site's sockets as they are now, for the receivers. A job that failed before its
    // device command (result not 0, deviceRan false) fails every enabled socket that has no
    // verdict yet: the handler hears those chips failed, and so does every other receiver.
    JobOutcome Snapshot(uint32_t command, int result, bool deviceRan) const;
    // The passed chips recorded (production record, server) and the server's verdict made
    // the chip's; each number's fate judged. waitMs bounds the wait for the insert results.
    void JudgeSerialNumbers(JobOutcome& outcome, uint32_t waitMs);
    // The receivers of the settled verdict (see the top of this file); a command without a
    // counter index counts nothing and only gives the status word.
    JobTally Tell(const JobOutcome& outcome);

private:
    void SettleSerialNumber(uint32_t socket, int32_t snIndex, uint8_t fate);

    SiteRef m_site;
    IJobSerialNumbers& m_sn;
    CLogMsg& m_log;
};
