// The loaded project as the device layer sees it while the server mode runs: downloads,
// the devices' view of the project, production bookkeeping and the loader's site hook.
#pragma once

// Installs the link once (later calls do nothing); it stays until the process ends.
void InstallServerProjectLink();
