// How the job flow holds a site record. The device manager owns the records; a panel and
// its workers keep the record through this one alias, so a change of the record's
// ownership is a change of this line.
#pragma once

struct SiteInfo;

using SiteRef = SiteInfo*;
