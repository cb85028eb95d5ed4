#pragma once

// The program's version text: information window, banners, echo list, repaired netmails.
inline constexpr char PLM_VERSION[] = "1.00B-25";
