// The settings record that the device layer's production code reads (the device
// manager's record of the run).
#pragma once

class GlbSetting;

GlbSetting& ProductionSetting();
