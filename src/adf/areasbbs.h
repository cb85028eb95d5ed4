// AREASBBS: writes AREAS.BBS from DBRIDGE.ADF.
#pragma once

void areas_bbs();
