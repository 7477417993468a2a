/*
 * Builds the branding object through an installed factory, or as a plain COEMBase without one.
 */
#include "devices/sites/OEM.h"

#include <mutex>
#include <new>

#include "devices/sites/ModelTable.h"

namespace {
std::mutex g_factoryLock;
COEMBase::Factory g_factory;
}  // namespace

void COEMBase::SetFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

COEMBase* COEMBase::CreateOEM(const char* name) {
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        // Runs under the lock, so a factory must not call SetFactory or CreateOEM.
        if (g_factory) return g_factory(name);
    }
    const CString brand(name);
    return new (std::nothrow) COEMBase(brand == kOEMPartnerName ? kOEMPartnerName : kMakerName);
}
