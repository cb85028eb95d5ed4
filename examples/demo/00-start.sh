# A plain run: an empty command file. Pelmora draws its status screen, compiles the sample
# PELMORA.CFG into PELMORA.PRM, logs its start and shut-down banners and ends with exit code 0.
: > empty.cmd
"$PELMORA" @empty.cmd
