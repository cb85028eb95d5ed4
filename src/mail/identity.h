// The identity of a configuration directory: a random number of 64 bits, made by the first mail
// run and kept in ".PELMORA.ID" in that directory. The names of the claims and copies of the mail
// move and the journal's batches carry it, so that two configurations never take each other's
// claims, whatever paths their directories have on whichever hosts.
//
// The file ("PELMORA-ID 1", then the identity, the directory's device and inode numbers and its
// absolute path when the file was written, one a line) also tells a directory that was moved or is
// reached by another path (its device and inode, or its path, are still those recorded) from a
// copy of it (neither is): a copy must not finish its original's batches, so its mail functions
// stop until the sysop runs `pelmora --adopt`, which records the directory's new place.
#pragma once

#include <string>

#include "config/config.h"
#include "dos/dos.h"
#include "misc/exit_code.h"

namespace mail {

// ".PELMORA.ID" in the configuration directory.
dos::HostPath identity_path(const Run& run);

// The configuration directory as a host path.
dos::HostPath config_host_dir(const Run& run);

// This configuration's identity (16 hex digits), made and flushed to the disk when there is none
// yet. ok with *id; file_error with a line when the file cannot be read, made or is not a regular
// file; config_unusable with a line naming `pelmora --adopt` when the directory is not the one the
// file was made in. A dry run writes nothing: it says what it would write, and *id is "" when no
// identity is made yet.
ExitCode config_identity(Run& run, std::string* id);

// The identity as the file holds it, without making one or judging the directory: "" when there is
// none or it cannot be read (then the previous version's token of the directory is the one in use).
std::string recorded_identity(const Run& run);

// Names this process's temporary files for the configuration (dos::set_temp_owner): its identity,
// or before one is made the previous version's token of the directory, which the sweep also
// takes as its own.
void own_temporaries(const Run& run);

// For --check: "" when the identity is fine or not made yet, else what is wrong with it.
std::string identity_problem(Run& run);

// For --pending: "" unless the directory is a copy that needs `pelmora --adopt`; then one line
// saying so, with how long ago the identity file was last written, and what to do.
std::string identity_waiting(Run& run);

// pelmora --adopt: the directory keeps the identity its file holds and is recorded as its place.
ExitCode adopt_identity(Run& run);

}  // namespace mail
