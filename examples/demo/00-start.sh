# A plain run: an empty command file. Pelmora draws its status screen, compiles the sample
# PELMORA.CFG into PELMORA.PRM, logs its start and shut-down banners and ends with exit code 0.
# Off a terminal the screen is not drawn, so the final screen is dumped and its text shown here.
: > empty.cmd
if [ -t 1 ]; then
  "$PELMORA" @empty.cmd
else
  PELMORA_SCREEN_DUMP=screen.txt "$PELMORA" @empty.cmd
  head -n 25 screen.txt
  rm -f screen.txt
fi
