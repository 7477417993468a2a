// The production report as the device layer sees it. The report singleton lives above
// this layer; it registers itself here and the device layer reaches it only through this
// interface (null: nothing is reported).
#pragma once
#include <cstdint>

struct AdapterCounter;
struct SiteInfo;

class IReporter {
public:
    virtual ~IReporter() = default;
    // Adds the socket results of one finished job to the site's report, told once by the
    // job after its verdict is settled: 0x4000 counts a pass, a word with bit 0x2000 a
    // failure with its error code. -3 when the site is not in the report.
    virtual int UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters,
                           int count) = 0;
    // Adds the site (serial number, alias, socket count) to the report when it is not there
    // yet; called after every successful project download.
    virtual int AddSite(const SiteInfo* site) { return 0; }
    // The serial numbers of a settled job, per socket in socket order: the number's index of
    // each chip that passed with its number, -1 for every other socket. The report keeps
    // each socket's last number (a -1 leaves it). -3 when the site is not in the report.
    virtual int SetSocketSerialNumbers(const char* siteSN, const int32_t* indexes, int count) { return -3; }
};

// The status word the report counts for a chip the serial-number server refused or did not
// confirm after its programmer passed it.
constexpr uint32_t kReportSNServerFailWord = 0x20F5;

IReporter* ReporterInstance();
void SetReporterInstance(IReporter* reporter);
