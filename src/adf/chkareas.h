// CHKAREAS: the area statistics report AREAS.CHK.
#pragma once

void check_areas();
