// ECHOLIST: the echo list for Yuppie!.
#pragma once

void echolist();
