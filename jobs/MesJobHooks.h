// What the job flow asks of the plant MES chosen in [MES]: the customer MES's report of
// each job's result and its serial-number scan before the next job, and the MES backup of
// the production countdown. The MES integrations and their windows live above this layer;
// the operator program installs its hooks at start-up. The stand-in does nothing: no
// result goes anywhere, no backup is written, no countdown is restored.
#pragma once
#include <atomic>
#include <cstdint>

#include "jobs/SiteRef.h"
#include "platform/CString.h"

class IMesJobHooks {
public:
    virtual ~IMesJobHooks() = default;
    // Job worker, after each job ("Veltra"): reports the result, or asks the operator first
    // after a failure while errCount (the panel's consecutive failures) stays below the
    // MES's limit. A result the operator keeps for a retry stays unreported.
    virtual void ReportJob(const SiteRef& site, int result, std::atomic<int>& errCount) {}
    // Job worker, after the job, with errCount 0 ("Veltra"): the serial-number scan for the
    // site's next job. true when the scan named another project: the operation window
    // closes and that project loads.
    virtual bool ScanForNextJob(const SiteRef& site) { return false; }
    // Operation window, after every totals update: the MES backup with the command's
    // countdown. 0 saved or nothing to save, else the backup's error.
    virtual int SaveBreakpoint(const CString& command, int current, int limit) { return 0; }
    // Operation window, as it opens: the countdown of the MES record (current below limit);
    // false when there is none.
    virtual bool CountdownFromMes(int& current, int& limit) { return false; }
};

// The installed hooks (the stand-in when none).
IMesJobHooks& MesJobHooks();
// null: the stand-in again. The hooks outlive every job and window that uses them.
void SetMesJobHooks(IMesJobHooks* hooks);
