/*
 * Keeps one unowned project pointer, atomic so that threads can swap and read it.
 */
#include "devices/DeviceProject.h"

#include <atomic>

static std::atomic<IDeviceProject*> g_project{nullptr};

IDeviceProject* DeviceProject() { return g_project.load(); }
void SetDeviceProject(IDeviceProject* project) { g_project.store(project); }
