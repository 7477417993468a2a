/*
 * Gives callers a reference, so their writes reach the shared record.
 */
#include "devices/production/ProductionSetting.h"

#include "devices/sites/DevMng.h"

GlbSetting& ProductionSetting() { return GetDevMng().m_setting; }
