// Helpers shared by the unit tests.
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogMsg.h"

namespace testsupport {

// The fresh temporary program folder of this test process ($TESSARO_HOME).
std::string ProgramFolder();
// The source tree (for checked-in fixtures under testdata/) and the build tree.
std::string SourceDir();
std::string BuildDir();

// Starts the simulated programmers (the progsim program `exe` with `args`) and waits, at
// most `waitMs`, until it serves every site given with --site (it says so on its output
// once each site's sockets and the network discovery are up). The process id, or -1 when
// it did not start or did not say so in time (it is then ended).
pid_t StartProgsim(const std::string& exe, const std::vector<std::string>& args, int waitMs = 30000);

// Catches every line the log module passes to the view while it lives.
class LogCapture : public CBaseView {
public:
    LogCapture();
    ~LogCapture() override;
    int Log(int level, const char* text) override;
    void SetProgress(uint32_t done, uint32_t total) override;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& needle) const;
    std::vector<std::pair<uint32_t, uint32_t>> Progress() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::pair<uint32_t, uint32_t>> m_progress;
};

}  // namespace testsupport
