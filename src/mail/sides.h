// What the mail functions check before they change anything: that the uplink's side of the
// configuration is not this system's own. A U_* directory that is one of this system's own mail
// directories (the same directory, by identity, whatever the paths say) would have PUTMAIL move
// this system's outgoing mail into its own inbound directory; an ADDRESS equal to the UPLINK or
// to a DOWNLINK would have GETMAIL take mail queued for another system.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "misc/exit_code.h"

namespace mail {

// One line for each such mistake; none when the two sides are apart.
std::vector<std::string> sides_problems(const Run& run);

// config_unusable (each line logged, the first the run's outcome) when there is one, else ok.
ExitCode check_sides(Run& run);

}  // namespace mail
