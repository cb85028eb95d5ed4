// The copy step of moving mail from one system's directories to another's.
#pragma once

// Copies `source` to `dest` (which must not exist); 0 on success, -1 on failure. The copy is
// made under a temporary name in the destination directory, flushed to the disk, and then given
// its name without replacing a file that took the name meanwhile; on failure nothing is left in
// the destination directory. A failed open writes "ERROR: %s : %s\n\r" (error text, dest) to the
// console.
int copyfile(const char* source, const char* dest);
