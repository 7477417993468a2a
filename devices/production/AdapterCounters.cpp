/*
 * Turns the adapter records of the connected sites into text and drives two exports, one to the
 * main log and one to a data file. Both take the same path: RefreshSiteCounters questions each
 * site that still has its device, the tag handlers store the answers in the site record, and a
 * Build function then formats from the record. Formatting never talks to a device, so a site whose
 * refresh failed or was skipped is printed with what its record holds.
 */
#include "devices/production/AdapterCounters.h"

#include <cstring>

#include "devices/production/DefaultTags.h"
#include "devices/sites/SiteCommands.h"
#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "platform/Ini.h"

namespace {

const CString kStars('*', 72);

CString BoardName(const SiteInfo& site) {
    // strnlen bounds the read, because a name that fills the whole field has no terminating zero.
    return CString(site.BtmBoardName, int(strnlen(site.BtmBoardName, sizeof(site.BtmBoardName))));
}

CString SiteLine(const SiteInfo& site) {
    return CString::Formatted("SiteSN:%-16s , Alias:%s", site.SN.GetString(), site.Alias.GetString());
}

}  // namespace

uint32_t CounterTagFor(const SiteInfo* site) {
    return IsSiteFWVersionAtLeast("V0.75", site) ? kTagCounter2 : kTagCounter1;
}

void RefreshSiteCounters(CKestroDev& dev) {
    GetBottomBoardInfo(&dev);
    // The return codes are dropped, so one failed question does not keep the next from being
    // asked.
    dev.CustomDoCmd(CounterTagFor(dev.Site()), 0, nullptr);
    dev.CustomDoCmd(kTagAdapterSN, 0, nullptr);
}

CString BuildSocketsDataText(const std::vector<SiteInfo*>& sites) {
    CString text;
    text += kStars + "\r\n" + kAdapterInfoTitle + "\r\n" + kStars + "\r\n";
    for (const SiteInfo* site : sites) {
        text += SiteLine(*site) + "\r\n";
        if (site->BtmBoardFlag == 1)
            text.AppendFormat("BottomBoard : %s [ %016llX ]\r\n", BoardName(*site).GetString(),
                              (unsigned long long)site->BtmBoardUID);
        else
            text += "BottomBoard : None\r\n";
        // The count is held to the array size before it bounds the loop. A record with count 3
        // prints SKT1 to SKT3, one with count 0 prints no socket line.
        const uint32_t count = site->AdapterCount > uint32_t(kMaxSockets) ? kMaxSockets : site->AdapterCount;
        for (uint32_t i = 0; i < count; ++i) {
            const AdapterCounter& c = site->AdpCounter[i];
            // A counter still at its reset value of all ones comes out as -1 through the int cast.
            text.AppendFormat("    SKT%u [ %016llX ] Current:%-8d, Limited:%-8d, FailCount:%-8d\r\n", i + 1,
                              (unsigned long long)c.AdapterSN, int(c.Current), int(c.Limit), int(c.FailCount));
        }
        text += "\r\n";
    }
    return text;
}

std::vector<CString> BuildCounterFileLines(const std::vector<SiteInfo*>& sites) {
    std::vector<CString> lines = {kStars, kAdapterInfoTitle, kStars};
    for (const SiteInfo* site : sites) {
        lines.push_back(SiteLine(*site));
        if (site->BtmBoardFlag == 1)
            lines.push_back(CString::Formatted("BottomBoard : %s [ %llX ]", BoardName(*site).GetString(),
                                               (unsigned long long)site->BtmBoardUID));
        else
            lines.push_back("BottomBoard : None");
        // Runs over the whole array and ignores AdapterCount, unlike BuildSocketsDataText, so the
        // number of lines per site is fixed.
        for (int i = 0; i < kMaxSockets; ++i) {
            const AdapterCounter& c = site->AdpCounter[i];
            lines.push_back(CString::Formatted("    SKT%d [ %llX ] Current:%-8d, Limited:%-8d, FailCount:%-8d", i + 1,
                                               (unsigned long long)c.AdapterSN, int(c.Current), int(c.Limit),
                                               int(c.FailCount)));
        }
        lines.push_back("\r\n");   // printed as a line of its own
    }
    return lines;
}

std::vector<CString> BuildAdapterInfoLines(const std::vector<SiteInfo*>& sites) {
    std::vector<CString> lines = {kStars, kAdapterInfoTitle, kStars};
    for (const SiteInfo* site : sites) {
        lines.push_back(SiteLine(*site));
        if (site->BtmBoardFlag == 1)
            lines.push_back(CString::Formatted("BottomBoard : %s [ %llX ]", BoardName(*site).GetString(),
                                               (unsigned long long)site->BtmBoardUID));
        else
            lines.push_back("BottomBoard : None");
        for (int i = 0; i < kMaxSockets; ++i) {
            const AdapterCounter& c = site->AdpCounter[i];
            // Padded to 16 digits, where BuildCounterFileLines prints the bare number: serial 0x1A
            // is 000000000000001A here and 1A there.
            const CString sn = CString::Formatted("%016llX", (unsigned long long)c.AdapterSN);
            lines.push_back(CString::Formatted("    SKT%d [ %s ] Current:%-8d, Limited:%-8d", i + 1, sn.GetString(),
                                               int(c.Current), int(c.Limit)));
        }
    }
    return lines;
}

int SaveAdapterInfo(const std::vector<SiteInfo*>& sites, CLogMsg& log) {
    // Without sites not even the title block is written, and the result is still 1.
    if (sites.empty()) return 1;
    log.Log(LOG_NORMAL, "%s", "Saving Adapter Information...");
    // Released sites are left out of the refresh only; their lines are still printed from the
    // record.
    for (SiteInfo* site : sites)
        if (site->pDev && !IsSiteReleased(*site)) RefreshSiteCounters(*site->pDev);
    WriteAdapterInfoBegin();
    for (const CString& line : BuildAdapterInfoLines(sites)) WriteMainLogAdapterLine(line);
    WriteAdapterInfoEnd();
    return 1;
}

int SaveSocketsData(const std::vector<SiteInfo*>& sites, const CString& protocol, CLogMsg& log) {
    // The result is 0 on every path, whether the protocol differs, the setting is off, or the file
    // was written or not. Only the log tells the last two apart.
    if (protocol != "FProtocal") return 0;
    const std::string folder = fsx::ProgramFolder();
    // A missing key reads as 0, which leaves the export off.
    if (GetProfileInt(fsx::Join(folder, "TessaroCfg.ini"), "ADPNOTIFY", "AdpInfoSaveUnderAutoMode", 0) == 0)
        return 0;
    for (SiteInfo* site : sites)
        if (site->pDev && !IsSiteReleased(*site)) RefreshSiteCounters(*site->pDev);
    const CString text = BuildSocketsDataText(sites);
    // Written whole to a temporary file and renamed over the old one: a reader never sees
    // half a file, and a crash leaves the previous one.
    if (fsx::WriteFileAtomic(fsx::Join(fsx::Join(folder, "data"), "Sockets.data"), text.view()))
        log.Log(LOG_NORMAL, "%s", "Save Sockets Data Successfully");
    else
        log.Log(LOG_NORMAL, "%s", "Save Sockets Data Failed, Open File Failed");
    return 0;
}
