% NIGHTLY.CMD: the functions Pelmora runs each night, one word a line, in this order.
% Lines beginning with % are comments. Run it with: pelmora @NIGHTLY.CMD
% Check it first with: pelmora --check @NIGHTLY.CMD
% See what it would do, changing nothing: pelmora --dry-run @NIGHTLY.CMD
%
% Fetch what the uplink queued for this system.
GETMAIL
% Repair the file attaches of the netmails that carry TIC files, then check the TIC files.
TICKFIX
TICKCHK
% Turn the areas D'Bridge added by itself into passthrough areas, then write the area lists.
MAKEPT
AREASBBS
ECHOLIST
PURGELST
CHKAREAS
% Hand this system's queued mail over to the uplink.
PUTMAIL
