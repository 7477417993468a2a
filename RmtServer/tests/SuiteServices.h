// The program's own run services, as its start-up makes them, for a suite of in-process
// server tests: started before the suite's first test and ended after its last, when every
// test has joined its server thread.
#pragma once
#include <memory>

#include "shell/core/RunServices.h"

namespace rmttest {

inline std::unique_ptr<CRunServices>& SuiteServicesSlot() {
    static std::unique_ptr<CRunServices> services;
    return services;
}

inline void StartSuiteServices() {
    auto& services = SuiteServicesSlot();
    if (services) return;
    RunServiceOptions o;
    o.CrashDump = false;
    o.CleanStaleTemp = false;
    services = std::make_unique<CRunServices>(o);
    services->Start();
}

inline void EndSuiteServices() {
    auto& services = SuiteServicesSlot();
    if (!services) return;
    services->End();
    services.reset();
}

}  // namespace rmttest
