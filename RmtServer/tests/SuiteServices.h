// The program's own run services, as its start-up makes them, for a suite of in-process
// server tests: started before the suite's first test and ended after its last, when every
// test has joined its server thread.
#pragma once
#include <memory>

#include "RmtServer/ServerMode.h"
#include "devices/sites/DevMng.h"
#include "run/RunServices.h"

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

// A server mode of one test as the program's front starts it over the suite's services:
// the settings as the program folder holds them now (a start of the program reads them
// once), the loaded project, the serial numbers of remote jobs and the report.
inline void UseSuiteServices(ServerModeParam& param) {
    auto& services = SuiteServicesSlot();
    GetDevMng().m_setting.Load();
    param.Project = services->Download();
    param.SerialNumbers = &services->JobSerialNumbers();
    param.Report = &services->Report();
}

inline void EndSuiteServices() {
    auto& services = SuiteServicesSlot();
    if (!services) return;
    services->End();
    services.reset();
}

}  // namespace rmttest
