// Registration points of the services above this layer.
#include <atomic>

#include "devices/ProductionProject.h"
#include "devices/ISNClient.h"

namespace {
std::atomic<ISNClient*> g_snClient{nullptr};
std::atomic<IProductionProject*> g_project{nullptr};
}  // namespace

ISNClient* GetSNClient() { return g_snClient.load(); }
void SetSNClient(ISNClient* client) { g_snClient.store(client); }
IProductionProject* ProductionProject() { return g_project.load(); }
void SetProductionProject(IProductionProject* project) { g_project.store(project); }
