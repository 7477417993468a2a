/*
 * Keeps the process's hook pointer in an atomic, with a do-nothing object for null.
 */
#include "jobs/MesJobHooks.h"

namespace {
IMesJobHooks g_none;
std::atomic<IMesJobHooks*> g_hooks{nullptr};
}  // namespace

IMesJobHooks& MesJobHooks() {
    IMesJobHooks* h = g_hooks.load();
    return h ? *h : g_none;
}

void SetMesJobHooks(IMesJobHooks* hooks) { g_hooks.store(hooks); }
