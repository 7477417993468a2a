#include "devices/ProductionSetting.h"

#include "devices/DevMng.h"

GlbSetting& ProductionSetting() { return GetDevMng().m_setting; }
